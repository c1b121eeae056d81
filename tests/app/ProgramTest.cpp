// The two programs as a user or a script starts them: exit statuses, what goes
// to standard output and what to standard error, the driver line at start-up
// and the window when no option is given. The real program runs on the
// stand-in library, found as the system would find the maker's.

#include "FakeVendorLibrary.h"
#include "program_paths.h" // written by the build

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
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

    QProcessEnvironment Environment(bool withLibrary = true) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                           withLibrary ? libraryDir.path() : emptyDir.path());
        return environment;
    }

    Finished Start(const char *program, const QStringList &arguments, bool withLibrary = true,
                   const QProcessEnvironment &extra = {})
    {
        QProcess process;
        QProcessEnvironment environment = Environment(withLibrary);
        environment.insert(extra);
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
        {{"--list"}, 0, "0  uniwersalny modul usb  UMU00001  1-1\n", DemoDriverLine},
        {{"--bogus"}, 64, "", "usb-module-tester-demo: Unknown option 'bogus'.\n\nUsage: "},
        {{"--test", "--count=0"}, 64, "", "Usage: usb-module-tester-demo [options]"},
        {{"--driver=serial"}, 64, "", "Unknown option 'driver'."},
        {{"--station", "--slots=A:1-1.1"},
         64,
         "",
         "usb-module-tester-demo: --slots: 'A:1-1.1' is not NAME=LOCATION (NAME=LOCATION,..., "
         "e.g. A=1-1.1,B=1-1.2)\n\nUsage: "},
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

// --all on the demo's tray of four, each in a child process, and on the real
// program through the maker's library, whose module is chosen by serial
// number and whose children take the library too.
TEST_F(ProgramTest, AllTestsEveryModuleInAChildOfItsOwn)
{
    QProcessEnvironment tray;
    tray.insert(QStringLiteral("UMT_DEMO_TRAY"), QStringLiteral("all"));
    Finished run = Start(ProgramPaths::Demo, {"--all", "--count=2"}, true, tray);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.out, "1-1.1  UMU00001  PASS  2/2  ")) << run.out;
    EXPECT_TRUE(Has(run.out, "1-1.3  UMU00003  FAIL  0/2  ")) << run.out;
    EXPECT_TRUE(Has(run.out, "  byte 20 missing (0x44 expected)\n")) << run.out;
    EXPECT_TRUE(StartsWith(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1),
                           "4 modules: 2 passed, 2 failed, 0 erred\n"))
        << run.out;
    EXPECT_EQ(run.err, DemoDriverLine) << "the children's driver lines stay theirs";

    run = Start(ProgramPaths::Demo, {"--all", "--serial=UMU00002", "--json"}, true, tray);
    EXPECT_EQ(run.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["modules"].toArray().size(), 1);
    EXPECT_EQ(json["modules"].toArray()[0].toObject()["location"].toString(),
              QStringLiteral("1-1.2"));

    run = Start(ProgramPaths::Demo, {"--all", "--description=kein modul"}, true, tray);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "usb-module-tester-demo: no module found\n")) << run.err;

    run = Start(ProgramPaths::Real, {"--all"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(StartsWith(run.out, "-  FT5EED01  PASS  1/1  ")) << run.out;
}

// SIGTERM, as a station's script or Ctrl-C stops a run: the test ends after
// the exchange in progress, the watch after its children, each with the
// status of the verdicts so far.
TEST_F(ProgramTest, SigtermEndsTestAndWatchWithTheVerdictsSoFar)
{
    QProcess test;
    test.setProcessEnvironment(Environment());
    test.start(QString::fromUtf8(ProgramPaths::Demo), {"--test", "--count=1000000"});
    ASSERT_TRUE(test.waitForReadyRead(20000));
    test.terminate();
    ASSERT_TRUE(test.waitForFinished(20000));
    EXPECT_EQ(test.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(test.exitCode(), 0);
    EXPECT_TRUE(Has(test.readAllStandardOutput().toStdString(), ", stopped (1000000 asked)\n"));

    // The tray's round as it is one second in: the first module attached,
    // the second plugged in half a second later.
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("UMT_DEMO_TRAY"),
                       QString::number(QDateTime::currentMSecsSinceEpoch() - 1000));
    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(QString::fromUtf8(ProgramPaths::Demo), {"--watch"});
    std::string out;
    while (!Has(out, "UMU00002") && watch.waitForReadyRead(20000))
        out += watch.readAllStandardOutput().toStdString();
    watch.terminate();
    ASSERT_TRUE(watch.waitForFinished(20000));
    out += watch.readAllStandardOutput().toStdString();
    EXPECT_EQ(watch.exitCode(), 0) << out;
    EXPECT_TRUE(StartsWith(out, "1-1.1  UMU00001  PASS  1/1  ")) << out;
    EXPECT_TRUE(Has(out, "\n1-1.2  UMU00002  PASS  1/1  ")) << out;
    EXPECT_TRUE(Has(out, "\n2 modules: 2 passed, 0 failed, 0 erred\n")) << out;
}

// How many processes run with `mark` in their environment: a run and the
// children it started, which inherit it.
int ProcessesMarked(const QByteArray &mark)
{
    int marked = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
            ++marked;
    }
    return marked;
}

// Asks `condition` until it holds, for as long as something sure to come
// could take on a busy machine; whether it held.
bool Eventually(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The end of standard input stops a run that was told so, as a program that
// started it stops it on Windows, and it is how the children of --all and
// --watch hear that the run that started them is gone: killed outright, it
// leaves none of them testing on.
TEST_F(ProgramTest, TheEndOfInputStopsARunAndItsChildren)
{
    const QByteArray mark =
        "UMT_TEST_MARK=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("UMT_DEMO_TRAY"), QStringLiteral("all"));
    environment.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
                       QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    // Each module's test would take half an hour.
    const QStringList arguments{"--count=1000000"};

    QProcess all;
    all.setProcessEnvironment(environment);
    all.start(QString::fromUtf8(ProgramPaths::Demo), QStringList{"--all"} << arguments);
    ASSERT_TRUE(Eventually([&mark] { return ProcessesMarked(mark) == 5; }))
        << "the run and a child for each of the four modules";
    ::kill(static_cast<pid_t>(all.processId()), SIGKILL);
    ASSERT_TRUE(all.waitForFinished(20000));
    EXPECT_TRUE(Eventually([&mark] { return ProcessesMarked(mark) == 0; }))
        << "children still test with nobody to tell";

    environment.insert(QStringLiteral("UMT_STOP_AT_END_OF_INPUT"), QStringLiteral("1"));
    QProcess watch;
    watch.setProcessEnvironment(environment);
    watch.start(QString::fromUtf8(ProgramPaths::Demo), QStringList{"--watch"} << arguments);
    ASSERT_TRUE(Eventually([&mark] { return ProcessesMarked(mark) == 5; }));
    watch.closeWriteChannel();
    ASSERT_TRUE(watch.waitForFinished(20000)) << "not stopped";
    EXPECT_EQ(ProcessesMarked(mark), 0);
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    const std::string out = watch.readAllStandardOutput().toStdString();
    // Whichever children got to an exchange before the stop tell it; the
    // summary and the status say what those came to.
    EXPECT_TRUE(Has(out, " modules: ") || Has(out, " module: ")) << out;
    EXPECT_EQ(watch.exitCode(), Has(out, "FAIL") ? 1 : 0) << out;
    EXPECT_FALSE(Has(out, "ERROR")) << "every child ended by itself: " << out;
}

// The demo's station window as a script starts it (offscreen): a module put
// into its tray's file is tested by a child of its own, which records the
// verdict, and the end of its input stops it as closing the window would,
// with no child left.
TEST_F(ProgramTest, TheStationTestsAndRecordsEachModuleAndStopsAtTheEndOfItsInput)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tray = folder.filePath(QStringLiteral("tray"));
    const QString database = folder.filePath(QStringLiteral("results.sqlite"));
    const QByteArray mark =
        "UMT_TEST_MARK=" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("UMT_DEMO_TRAY"), tray);
    environment.insert(QStringLiteral("UMT_STOP_AT_END_OF_INPUT"), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
                       QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    QProcess station;
    station.setProcessEnvironment(environment);
    station.start(QString::fromUtf8(ProgramPaths::Demo),
                  {"--station", "--slots=A=1-1.1", "--quiet", "--database", database,
                   "--station-name=line-9"});
    // The window starts its tray empty; then a module goes in, as its
    // buttons would put it.
    ASSERT_TRUE(Eventually([&tray] { return QFile::exists(tray); }));
    {
        QFile next(tray + QStringLiteral(".new"));
        ASSERT_TRUE(next.open(QIODevice::WriteOnly));
        next.write("1-1.1 wrong-byte UMD00001\n");
    }
    QFile::remove(tray);
    ASSERT_TRUE(QFile::rename(tray + QStringLiteral(".new"), tray));

    const auto history = [this, &database] {
        const Finished report = Start(ProgramPaths::Demo, {"--report", "--database", database,
                                                           "--serial=UMD00001", "--json"});
        return QJsonDocument::fromJson(QByteArray::fromStdString(report.out))["history"].toArray();
    };
    ASSERT_TRUE(Eventually([&history] { return !history().isEmpty(); })) << "nothing recorded";
    const QJsonObject row = history()[0].toObject();
    EXPECT_EQ(row["verdict"].toString(), QStringLiteral("fail"));
    EXPECT_EQ(row["station"].toString(), QStringLiteral("line-9"));
    EXPECT_EQ(row["location"].toString(), QStringLiteral("1-1.1"));

    station.closeWriteChannel();
    ASSERT_TRUE(station.waitForFinished(20000)) << "not stopped";
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_EQ(ProcessesMarked(mark), 0);
    const std::string err = station.readAllStandardError().toStdString();
    EXPECT_TRUE(StartsWith(err, DemoDriverLine)) << err;
    EXPECT_FALSE(Has(err, "not recorded")) << err;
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
