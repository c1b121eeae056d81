// The window's run as the programs start it: its own application object, the
// window, the message loop, the error box for every failed call, and the end
// of the run when the window closes.

#include "WindowRun.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "u_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

// What a user does once the loop of the next run has started; queued from
// inside the application's constructor, where no test code runs otherwise.
std::function<void()> userDuringTheRun;

void QueueTheUser()
{
    QTimer::singleShot(0, [] { std::exchange(userDuringTheRun, nullptr)(); });
}

int RunWhile(std::function<void()> user)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", UMT_TEST_PLATFORM);
    static const bool queued = [] {
        qAddPreRoutine(QueueTheUser);
        return true;
    }();
    static_cast<void>(queued);
    userDuringTheRun = std::move(user);
    DeviceAccess::ResetState();
    SimulatedDriver::Reset();
    ModuleOpen = false;

    char name[] = "startup_tests";
    char *argv[] = {name, nullptr};
    return WindowRun::Run(1, argv, SimulatedDriver::Driver());
}

TEST(WindowRun, ClosingTheWindowEndsTheRunAndClosesTheOpenModule)
{
    bool listedDuringTheRun = false;
    const int exitCode = RunWhile([&] {
        FtdiForm->BT_List->click();
        listedDuringTheRun = !DeviceAccess::DeviceString.empty();
        FtdiForm->BT_open->click();
        FtdiForm->close();
    });

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(DeviceAccess::CurrentDriver(), &SimulatedDriver::Driver());
    EXPECT_TRUE(listedDuringTheRun);
    EXPECT_TRUE(DeviceAccess::DeviceString.empty());
    EXPECT_FALSE(SimulatedDriver::IsOpen());
    ASSERT_FALSE(SimulatedDriver::CallLog().empty());
    EXPECT_EQ(SimulatedDriver::CallLog().back().call, SimulatedDriver::Call::Close);
    EXPECT_EQ(FtdiForm, nullptr);
}

// The layer has no window of its own: the run puts the error box in place,
// and takes it away again when it ends.
TEST(WindowRun, EachFailedCallOfTheRunIsShownInTheErrorBox)
{
    std::string shown;
    RunWhile([&] {
        SimulatedDriver::FailCall(SimulatedDriver::Call::Open, Status::DeviceNotOpened);
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text().toStdString();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        FtdiForm->BT_open->click();
        FtdiForm->close();
    });

    EXPECT_EQ(shown, "Open_USB_Device_By_Device_Description - Device Not Opened...");
    const DeviceAccess::ErrorReporter left = DeviceAccess::SetErrorReporter({});
    EXPECT_FALSE(left) << "the run left the error box in place";
}

} // namespace
