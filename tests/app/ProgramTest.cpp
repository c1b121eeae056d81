// The two programs as a user or a script starts them: exit statuses, what goes
// to standard output and what to standard error, the driver line at start-up
// and the window when no option is given. The real program runs on the
// stand-in library, found as the system would find the maker's.

#include "FakeVendorLibrary.h"
#include "program_paths.h" // written by the build

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(libraryDir.isValid());
        // The maker's library under its own name, where the loader looks.
        ASSERT_TRUE(QFile::link(QString::fromUtf8(FakeVendorLibrary::FullPath()),
                                libraryDir.filePath(QStringLiteral("libftd2xx.so"))));
        ASSERT_TRUE(emptyDir.isValid());
    }

    Finished Start(const char *program, const QStringList &arguments, bool withLibrary = true)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                           withLibrary ? libraryDir.path() : emptyDir.path());
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(program), arguments);
        EXPECT_TRUE(process.waitForFinished(20000)) << program;
        Finished finished;
        finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        finished.out = process.readAllStandardOutput().toStdString();
        finished.err = process.readAllStandardError().toStdString();
        return finished;
    }

    QTemporaryDir libraryDir;
    QTemporaryDir emptyDir;
};

bool StartsWith(const std::string &text, const std::string &start)
{
    return text.rfind(start, 0) == 0;
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

const char *const DemoDriverLine =
    "usb-module-tester-demo: driver: simulated module; the demo program has no other\n";

// What a running program writes to standard error, once `wanted` is in it
// (or the program has ended, or a generous while has passed): its start-up
// is behind it then, however slow the machine.
std::string ErrorOnceItHas(QProcess &process, const std::string &wanted)
{
    process.setReadChannel(QProcess::StandardError);
    std::string err;
    const QDeadlineTimer giveUp(20000);
    while (!Has(err, wanted) && !giveUp.hasExpired() &&
           process.waitForReadyRead(static_cast<int>(giveUp.remainingTime())))
        err += process.readAllStandardError().toStdString();
    return err + process.readAllStandardError().toStdString();
}

TEST_F(ProgramTest, ExitStatusesOfTheDemo)
{
    const struct {
        QStringList arguments;
        int status;
        const char *outStart;
        const char *errHas;
    } cases[] = {
        {{"--test"}, 0, "1: sent 32, received 32, ", DemoDriverLine},
        {{"--test", "--count=3", "--expect=00"}, 1, "1: sent 32, received 1, ", DemoDriverLine},
        {{"--test", "--description=kein modul"},
         2,
         "",
         "Open_USB_Device_By_Device_Description - Device Not Found....\n"},
        {{"--list"}, 0, "0  uniwersalny modul usb  UMU00001\n", DemoDriverLine},
        {{"--bogus"}, 64, "", "usb-module-tester-demo: Unknown option 'bogus'.\n\nUsage: "},
        {{"--test", "--count=0"}, 64, "", "Usage: usb-module-tester-demo [options]"},
        {{"--driver=serial"}, 64, "", "Unknown option 'driver'."},
        {{"--help"}, 0, "Usage: usb-module-tester-demo [options]\n", ""},
        {{"--version"},
         0,
         "usb-module-tester-demo 0.1.0\ndriver: simulated module; the demo program has no "
         "other\n",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Finished run = Start(ProgramPaths::Demo, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(StartsWith(run.out, c.outStart)) << run.out;
        EXPECT_TRUE(Has(run.err, c.errHas)) << run.err;
        if (c.status == 64) {
            EXPECT_EQ(run.out, "");
        }
    }
}

TEST_F(ProgramTest, TheRealProgramNamesItsDriverAndTestsThroughIt)
{
    const std::string library = "FTDI D2XX library (libftd2xx.so)";
    Finished run = Start(ProgramPaths::Real, {"--driver=library", "--test", "--count=2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Has(run.out, "good 2/2, median ")) << run.out;
    EXPECT_EQ(run.err,
              "usb-module-tester: driver: " + library + "; chosen with --driver=library\n");

    // Left to itself it takes the library, which sees the stand-in's module.
    run = Start(ProgramPaths::Real, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(StartsWith(run.out, "usb-module-tester 0.1.0\ndriver: " + library + "; "))
        << run.out;

    run = Start(ProgramPaths::Real, {"--list", "--json"});
    EXPECT_EQ(run.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["driver"].toString().toStdString(), library);

    run = Start(ProgramPaths::Real, {"--help"});
    EXPECT_TRUE(Has(run.out, "--driver <library|serial>")) << run.out;

    run = Start(ProgramPaths::Real, {"--driver=usb", "--list"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(Has(run.err, "--driver takes library or serial, not 'usb'")) << run.err;
}

TEST_F(ProgramTest, AForcedLibraryThatIsNotThereEndsTheRunWithoutAWindow)
{
    const Finished run = Start(ProgramPaths::Real, {"--driver=library", "--test"}, false);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(StartsWith(run.err, "usb-module-tester: no driver: --driver=library: the "
                                    "chip maker's library cannot be used ("))
        << run.err;
}

// The window opens all the same: its boxes say what is missing (see the
// window test of the missing library), and on Windows nothing else could.
TEST_F(ProgramTest, AForcedLibraryThatIsNotThereStillOpensTheWindow)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), emptyDir.path());
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(ProgramPaths::Real), {QStringLiteral("--driver=library")});
    ASSERT_TRUE(process.waitForStarted());
    const std::string noDriver = "usb-module-tester: no driver: --driver=library: the "
                                 "chip maker's library cannot be used (";
    const std::string err = ErrorOnceItHas(process, noDriver);
    // Past its start-up: a program that gave up would end now.
    EXPECT_FALSE(process.waitForFinished(1500));
    process.kill();
    process.waitForFinished();
    EXPECT_TRUE(StartsWith(err, noDriver)) << err;
}

TEST_F(ProgramTest, VersionSaysWhyThereIsNoDriver)
{
    // --version still answers, and says why there is no driver.
    const Finished run = Start(ProgramPaths::Real, {"--version", "--driver=library"}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(StartsWith(run.out, "usb-module-tester 0.1.0\ndriver: none; --driver=library: "))
        << run.out;
}

TEST_F(ProgramTest, WithoutOptionsTheWindowOpensAndStays)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(ProgramPaths::Demo), {});
    ASSERT_TRUE(process.waitForStarted());
    const std::string err = ErrorOnceItHas(process, DemoDriverLine);
    // Past its start-up: a program that ran a test instead would end now.
    EXPECT_FALSE(process.waitForFinished(1500));
    process.kill();
    process.waitForFinished();
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
    EXPECT_TRUE(Has(err, DemoDriverLine)) << err;
}

} // namespace
