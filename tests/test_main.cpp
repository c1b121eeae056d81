// One QApplication for the whole test binary, on the platform the build chose
// (Qt's offscreen one, so widget code runs without a display; the system's
// own in a cross build) unless the caller asked for another.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Qt's own calls: they work the same on every system. (Wine does not pass
    // QT_ variables on to Windows programs, so a cross build cannot be told
    // from outside.)
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", UMT_TEST_PLATFORM);
    // Qt's messages on stderr, where the test log has them, not only in the
    // debugger's channel that Windows programs write to.
    if (!qEnvironmentVariableIsSet("QT_FORCE_STDERR_LOGGING"))
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
