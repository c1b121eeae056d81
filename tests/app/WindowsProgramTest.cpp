// The real program on Windows (under Wine), as a station's script starts it,
// on the stand-in library in the system directory, whose tray of modules is
// a file that every process reads (the run and each module's child): --watch
// as modules are plugged in and pulled, where the listing is looked at four
// times a second, stopped by the end of its input, the one way to ask a
// windowless program; and names outside the system's code page, which reach
// the program and its children through the wide command line.

#include "fake_ftd2xx.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Only for what is sure to come; reached only when it never does.
constexpr int GenerouslyMs = 60000;

// "ŁÓDŹ003": in the module's code page (Windows-1250), as the library gives
// it, and as the program prints it (UTF-8).
const char *const PolishSerialInCp1250 = "\xa3\xd3"
                                         "D\x8f"
                                         "003";
const char *const PolishSerialInUtf8 = "\xc5\x81\xc3\x93"
                                       "D\xc5\xb9"
                                       "003";

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class WindowsProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::exists(Program())) << Program().toStdString();
        Tray({});
    }

    static QString Program()
    {
        return QDir(QCoreApplication::applicationDirPath())
            .absoluteFilePath(QStringLiteral("../src/usb-module-tester.exe"));
    }

    // The modules in the tray now, by serial number (bytes as the library
    // gives them).
    void Tray(const std::vector<std::string> &serialNumbers)
    {
        QFile file(TrayFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string &serialNumber : serialNumbers)
            file.write(QByteArray::fromStdString(serialNumber + '\n'));
    }

    QString TrayFile() const { return QDir::toNativeSeparators(folder.filePath("tray.txt")); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(FakeFtd2xx::TrayVariable), TrayFile());
        return environment;
    }

    QTemporaryDir folder;
};

// The watch's lines as they come, standard output's and standard error's.
class Watch {
public:
    Watch(const QString &program, QProcessEnvironment environment)
    {
        environment.insert(QStringLiteral("UMT_STOP_AT_END_OF_INPUT"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        // Standard error's lines (what came and went) among the verdicts.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, {QStringLiteral("--watch")});
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(GenerouslyMs);
        }
    }

    // Waits for a line that holds `part`; the line.
    std::string LineWith(const std::string &part)
    {
        const QDeadlineTimer deadline(GenerouslyMs);
        for (;;) {
            for (std::size_t i = seen_; i < lines_.size(); ++i)
                if (Has(lines_[i], part)) {
                    seen_ = i + 1;
                    return lines_[i];
                }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return "(none: " + part + " never came)";
            process_.waitForReadyRead(100);
            Take();
        }
    }
    // Asks it to stop; every line it printed.
    std::vector<std::string> Stop(int &status)
    {
        process_.closeWriteChannel();
        EXPECT_TRUE(process_.waitForFinished(GenerouslyMs)) << "not stopped";
        status = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        Take();
        return lines_;
    }

private:
    void Take()
    {
        buffer_ += process_.readAllStandardOutput().toStdString();
        std::size_t end = 0;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            lines_.push_back(buffer_.substr(0, buffer_[end - 1] == '\r' ? end - 1 : end));
            buffer_.erase(0, end + 1);
        }
    }

    QProcess process_;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
};

// The library tells no USB location: modules are told apart, and each child
// chooses its module, by serial number.
TEST_F(WindowsProgramTest, WatchTestsEachModuleAsItIsPluggedInUntilItsInputEnds)
{
    Tray({"UMU00001"});
    Watch watch(Program(), Environment());
    // A verdict's line starts with the location, which this driver cannot tell.
    EXPECT_EQ(watch.LineWith("-  UMU00001  ").rfind("-  UMU00001  PASS  1/1  ", 0), 0u);

    Tray({"UMU00001", "UMU00002"});
    EXPECT_TRUE(Has(watch.LineWith("-  UMU00002  "), "  PASS  1/1  "));

    Tray({"UMU00001", "UMU00002", PolishSerialInCp1250});
    EXPECT_TRUE(Has(watch.LineWith(std::string("-  ") + PolishSerialInUtf8), "  PASS  1/1  "))
        << "its child did not find it by its serial number";

    // Pulled and plugged in again: tested again, the others not.
    Tray({"UMU00002", PolishSerialInCp1250});
    EXPECT_TRUE(Has(watch.LineWith("UMU00001  pulled"), "usb-module-tester: "));
    Tray({"UMU00002", PolishSerialInCp1250, "UMU00001"});
    EXPECT_TRUE(Has(watch.LineWith("UMU00001  plugged in"), "usb-module-tester: "));
    EXPECT_TRUE(Has(watch.LineWith("-  UMU00001  "), "  PASS  1/1  "));

    int status = -1;
    const std::vector<std::string> lines = watch.Stop(status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 modules: 4 passed, 0 failed, 0 erred");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return Has(l, "-  UMU00002  "); }),
              1)
        << "tested again without a new plug-in";
}

// --serial with letters outside the system's code page, as typed, reaches
// the library in the module's code page.
TEST_F(WindowsProgramTest, SerialNumbersOutsideTheCodePageComeThroughTheWideCommandLine)
{
    Tray({"UMU00001", PolishSerialInCp1250});
    QProcess test;
    test.setProcessEnvironment(Environment());
    test.start(Program(), {QStringLiteral("--test"), QStringLiteral("--serial"),
                           QString::fromUtf8(PolishSerialInUtf8)});
    ASSERT_TRUE(test.waitForFinished(GenerouslyMs));
    EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardError().toStdString();

    QProcess all;
    all.setProcessEnvironment(Environment());
    all.start(Program(), {QStringLiteral("--all")});
    ASSERT_TRUE(all.waitForFinished(GenerouslyMs));
    const std::string out = all.readAllStandardOutput().toStdString();
    EXPECT_EQ(all.exitCode(), 0) << out << all.readAllStandardError().toStdString();
    EXPECT_TRUE(Has(out, std::string("-  ") + PolishSerialInUtf8 + "  PASS  1/1  ")) << out;
    EXPECT_TRUE(Has(out, "2 modules: 2 passed, 0 failed, 0 erred")) << out;
}

// --all stopped while its children test: each child hears of it by the end
// of its own input, ends its exchange and closes its module, and the run
// tells what they came to; a child that had to be killed would be an error.
TEST_F(WindowsProgramTest, AStoppedRunStopsItsChildrenWhichCloseTheirModules)
{
    Tray({"UMU00001", "UMU00002"});
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("UMT_STOP_AT_END_OF_INPUT"), QStringLiteral("1"));
    QProcess all;
    all.setProcessEnvironment(environment);
    // Each module's test would take minutes.
    all.start(Program(), {QStringLiteral("--all"), QStringLiteral("--count=1000000")});
    ASSERT_TRUE(all.waitForStarted(GenerouslyMs));
    all.closeWriteChannel();
    ASSERT_TRUE(all.waitForFinished(GenerouslyMs)) << "not stopped";
    const std::string out = all.readAllStandardOutput().toStdString();
    EXPECT_EQ(all.exitCode(), 0) << out << all.readAllStandardError().toStdString();
    EXPECT_FALSE(Has(out, "ERROR")) << out;
    EXPECT_TRUE(Has(out, " passed, 0 failed, 0 erred")) << out;
}

} // namespace
