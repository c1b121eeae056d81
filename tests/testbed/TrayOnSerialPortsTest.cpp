// A tray of modules on the kernel's ftdi_sio: four emulated chips with the
// same description and their own serial numbers, one of them silent, and the
// real program's --list, --serial, --location, --all and --watch on them, as
// a test station's script starts it; and the stop (SIGTERM) of a test and of
// a watch. udev's own daemon runs for the watch, as on a desktop, so the
// watch hears of each port once udev is done with it.

#include "EmulatedChip.h"
#include "InGuest.h"
#include "ModuleSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Ft232rDescriptors::Module;
using Testbed::EmulatedChip;
using Testbed::ModuleAnswer;
using Clock = std::chrono::steady_clock;

constexpr const char *Program = UMT_PROGRAM; // the build's usb-module-tester
// Only for what is sure to come; reached only when it never does.
constexpr auto Generously = 60s;

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

Finished RunProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(QString::fromUtf8(Program),
                  QStringList{QStringLiteral("--driver=serial")} << arguments);
    EXPECT_TRUE(process.waitForFinished(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Generously).count())))
        << "the program did not end";
    Finished finished;
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput().toStdString();
    finished.err = process.readAllStandardError().toStdString();
    return finished;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Asks `condition` every few milliseconds until it holds or a generous time
// has passed; whether it held.
bool Eventually(const std::function<bool()> &condition)
{
    const auto deadline = Clock::now() + Generously;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// How many processes of the program run, children of a run included.
int ProgramsRunning()
{
    const std::filesystem::path program = std::filesystem::canonical(Program);
    int running = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const std::filesystem::path exe =
            std::filesystem::read_symlink(entry.path() / "exe", error);
        running += !error && exe == program ? 1 : 0;
    }
    return running;
}

// The last speed the host set the chip to: not 250,000 baud (divisor 12)
// once the port's own settings are back.
std::optional<std::uint16_t> LastBaudValue(const EmulatedChip &chip)
{
    std::optional<std::uint16_t> last;
    for (const Testbed::ChipRequest &request : chip.Requests())
        if (request.request == Testbed::ChipRequestCode::SetBaud)
            last = request.value;
    return last;
}
constexpr std::uint16_t TestBaudValue = 0x000C;

// The USB port a tty's device sits in, as the guest's sysfs names it.
std::string LocationOf(const std::string &tty)
{
    const std::filesystem::path device = std::filesystem::canonical(
        "/sys/class/tty/" + std::filesystem::path(tty).filename().string() + "/device");
    return device.parent_path().parent_path().filename().string();
}

Ft232rDescriptors::Identity TrayModule(int number)
{
    return Module("UMU0000" + std::to_string(number));
}

// Four modules of a tray, plugged in once for all the tests that take them
// as they are; the fourth is silent.
class TrayOnSerialPorts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (int i = 1; i <= 4; ++i) {
            chips.push_back(std::make_unique<EmulatedChip>(TrayModule(i)));
            ports.push_back(chips.back()->PlugIn());
            locations.push_back(LocationOf(ports.back()));
        }
        chips[3]->SetAnswer(ModuleAnswer::Silent());
    }
    static void TearDownTestSuite() { chips.clear(); }

    void SetUp() override
    {
        for (const auto &chip : chips)
            chip->ClearReceived();
    }

    // Which chips got the test block.
    static std::vector<bool> Tested()
    {
        std::vector<bool> tested;
        tested.reserve(chips.size());
        for (const auto &chip : chips)
            tested.push_back(!chip->Received().empty());
        return tested;
    }

    static inline std::vector<std::unique_ptr<EmulatedChip>> chips;
    static inline std::vector<std::string> ports;
    static inline std::vector<std::string> locations;
};

TEST_F(TrayOnSerialPorts, ListShowsEachModulesLocationAsTheKernelNamesIt)
{
    const Finished list = RunProgram({"--list"});
    std::cout << list.out;
    EXPECT_EQ(list.status, 0);
    std::string expected;
    for (std::size_t i = 0; i < chips.size(); ++i)
        expected += std::to_string(i) + "  uniwersalny modul usb  UMU0000" + std::to_string(i + 1) +
                    "  " + locations[i] + "  " + ports[i] + "\n";
    EXPECT_EQ(list.out, expected);
    // vhci's ports: the bus, a dash, the port.
    for (const std::string &location : locations)
        EXPECT_EQ(location.find_first_not_of("0123456789-"), std::string::npos) << location;

    const Finished json = RunProgram({"--list", "--json"});
    const QJsonArray modules =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out))["modules"].toArray();
    ASSERT_EQ(modules.size(), 4);
    EXPECT_EQ(modules[2].toObject()["location"].toString().toStdString(), locations[2]);
}

TEST_F(TrayOnSerialPorts, SerialAndLocationTestThatModuleAlone)
{
    Finished run = RunProgram({"--test", "--serial", "UMU00002"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tested(), (std::vector<bool>{false, true, false, false}));

    SetUp();
    run = RunProgram({"--test", "--location", QString::fromStdString(locations[3])});
    EXPECT_EQ(run.status, 1) << "the silent one";
    EXPECT_EQ(Tested(), (std::vector<bool>{false, false, false, true}));

    SetUp();
    run = RunProgram(
        {"--test", "--serial", "UMU00001", "--location", QString::fromStdString(locations[1])});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Has(run.err, "Open_USB_Device_By_Location - Device Not Found....")) << run.err;
    EXPECT_EQ(Tested(), (std::vector<bool>(4, false)));
}

TEST_F(TrayOnSerialPorts, AllTestsEveryModuleAtOnce)
{
    const Finished run = RunProgram({"--all", "--count", "3"});
    std::cout << run.out;
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines.back(), "4 modules: 3 passed, 1 failed, 0 erred");
    lines.pop_back();
    // By serial number, whatever order they finished in.
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return a.substr(a.find("UMU")) < b.substr(b.find("UMU"));
    });
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string start = locations[i] + "  UMU0000" + std::to_string(i + 1) +
                                  (i < 3 ? "  PASS  3/3  " : "  FAIL  0/3  ");
        EXPECT_EQ(lines[i].rfind(start, 0), 0u);
    }
    EXPECT_TRUE(Has(lines[3], "byte 0 missing (0x30 expected)"));
    EXPECT_EQ(Tested(), (std::vector<bool>(4, true)));

    const Finished json = RunProgram({"--all", "--json"});
    EXPECT_EQ(json.status, 1);
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(document["exit_status"].toInt(), 1);
    EXPECT_EQ(document["summary"].toObject(),
              (QJsonObject{{"passed", 3}, {"failed", 1}, {"erred", 0}}));
    const QJsonArray modules = document["modules"].toArray();
    ASSERT_EQ(modules.size(), 4);
    for (const auto &value : modules) {
        const QJsonObject module = value.toObject();
        const std::string serial = module["serial_number"].toString().toStdString();
        const auto i = static_cast<std::size_t>(serial.back() - '1');
        ASSERT_LT(i, 4u) << serial;
        EXPECT_EQ(module["location"].toString().toStdString(), locations[i]);
        EXPECT_EQ(module["port"].toString().toStdString(), ports[i]);
        EXPECT_EQ(module["description"].toString(), QStringLiteral("uniwersalny modul usb"));
        EXPECT_EQ(module["verdict"].toString(),
                  i < 3 ? QStringLiteral("pass") : QStringLiteral("fail"));
        EXPECT_EQ(module["all"].toInt(), 1);
        if (i == 3)
            EXPECT_EQ(module["first_difference"].toObject()["offset"].toInt(), 0);
        else
            EXPECT_TRUE(module["first_difference"].isNull());
        EXPECT_EQ(module["errors"].toArray(), QJsonArray());
    }
}

// Whether every exchange line of a --test says ok.
bool EveryExchangeGood(const std::string &out)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(": sent ") != std::string::npos && !line.ends_with(", ok"))
            return false;
    return true;
}

// SIGTERM in the middle of a long test: it ends at once, closes the module,
// which puts the port's settings back, and the exchanges so far decide.
TEST_F(TrayOnSerialPorts, SigtermEndsATestWithThePortGivenBack)
{
    chips[0]->ClearRequests();
    QProcess process;
    process.start(QString::fromUtf8(Program),
                  {"--driver=serial", "--test", "--serial", "UMU00001", "--count", "1000000"});
    ASSERT_TRUE(process.waitForReadyRead(60000)) << "no exchange";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const auto asked = Clock::now();
    ASSERT_TRUE(process.waitForFinished(60000));
    const auto took = Clock::now() - asked;
    EXPECT_LT(took, 5s) << "a second on a real machine; the guest is emulated";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_TRUE(Has(out, ", stopped (1000000 asked)")) << out;
    // The module echoes, but a starved guest may take longer than the
    // tool's 100 ms over one answer: the status is what the lines say.
    EXPECT_EQ(process.exitCode(), EveryExchangeGood(out) ? 0 : 1) << out;
    // The last speed the chip was set to is the port's own again, not 250,000 baud.
    const std::optional<std::uint16_t> lastBaud = LastBaudValue(*chips[0]);
    ASSERT_TRUE(lastBaud.has_value());
    EXPECT_NE(*lastBaud, TestBaudValue);
}

// --all stopped while every module is in its test: SIGTERM ends each child
// after its exchange in progress, each module closed with its port's
// settings back, and the verdicts so far decide; and the run killed
// outright leaves no child testing on, each closing its module as it hears
// that its parent is gone.
TEST_F(TrayOnSerialPorts, AStoppedOrKilledRunLeavesEveryModuleClosed)
{
    const auto start = [](QProcess &process) {
        for (const auto &chip : chips) {
            chip->ClearRequests();
            chip->ClearReceived();
        }
        process.start(QString::fromUtf8(Program),
                      {"--driver=serial", "--all", "--count", "1000000"});
        return Eventually([] {
            const std::vector<bool> tested = Tested();
            return std::count(tested.begin(), tested.end(), true) == 4;
        });
    };
    const auto everyPortGivenBack = [] {
        return std::all_of(chips.begin(), chips.end(), [](const auto &chip) {
            const std::optional<std::uint16_t> last = LastBaudValue(*chip);
            return last && *last != TestBaudValue;
        });
    };

    QProcess stopped;
    ASSERT_TRUE(start(stopped)) << "not every module got its test block";
    ::kill(static_cast<pid_t>(stopped.processId()), SIGTERM);
    const auto asked = Clock::now();
    ASSERT_TRUE(stopped.waitForFinished(60000));
    EXPECT_LT(Clock::now() - asked, 5s) << "a second on a real machine; the guest is emulated";
    EXPECT_EQ(ProgramsRunning(), 0);
    EXPECT_TRUE(everyPortGivenBack());
    const std::string out = stopped.readAllStandardOutput().toStdString();
    std::cout << out;
    EXPECT_EQ(stopped.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(stopped.exitCode(), 1) << "the silent one failed";
    EXPECT_TRUE(Has(out, "1-4  UMU00004  FAIL  0/")) << out;
    // The others echo, but over thousands of exchanges a starved guest may
    // take longer than the tool's 100 ms over one of their answers.
    std::smatch summary;
    ASSERT_TRUE(
        std::regex_search(out, summary,
                          std::regex("4 modules: ([0-3]) passed, ([1-4]) failed, 0 erred\n")))
        << out;
    EXPECT_EQ(std::stoi(summary[1]) + std::stoi(summary[2]), 4) << out;

    QProcess killed;
    ASSERT_TRUE(start(killed));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60000));
    EXPECT_TRUE(Eventually([] { return ProgramsRunning() == 0; })) << "children test on";
    EXPECT_TRUE(everyPortGivenBack());
}

// When the tool first set the chip to its test speed, on the system's clock.
std::optional<std::chrono::system_clock::time_point> TestOpenedAt(const EmulatedChip &chip)
{
    const auto systemNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    for (const Testbed::ChipRequest &request : chip.Requests())
        if (request.request == Testbed::ChipRequestCode::SetBaud && request.value == TestBaudValue)
            return systemNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   steadyNow - request.at);
    return std::nullopt;
}

std::chrono::system_clock::time_point ModifiedAt(const std::filesystem::path &file)
{
    struct stat status {};
    ::stat(file.c_str(), &status);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// udev's daemon in the guest, for the watch to wait on.
class Udev {
public:
    Udev()
    {
        daemon_.start(QStringLiteral("/lib/systemd/systemd-udevd"), {});
        started_ = daemon_.waitForStarted(20000);
        const auto deadline = Clock::now() + Generously;
        while (started_ && !std::filesystem::exists("/run/udev/control") && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    Udev(const Udev &) = delete;
    Udev &operator=(const Udev &) = delete;
    ~Udev()
    {
        daemon_.terminate();
        if (!daemon_.waitForFinished(10000))
            daemon_.kill();
    }
    bool Runs() const { return started_ && std::filesystem::exists("/run/udev/control"); }

private:
    QProcess daemon_;
    bool started_ = false;
};

// The watch's lines as they come.
class Watcher {
public:
    explicit Watcher(const QStringList &arguments)
    {
        process_.start(QString::fromUtf8(Program),
                       QStringList{"--driver=serial", "--watch"} << arguments);
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;
    ~Watcher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Waits for a line of standard output that holds `part`; the line.
    std::string LineWith(const std::string &part)
    {
        const auto deadline = Clock::now() + Generously;
        for (;;) {
            for (std::size_t i = seen_; i < lines_.size(); ++i)
                if (Has(lines_[i], part)) {
                    seen_ = i + 1;
                    return lines_[i];
                }
            if (Clock::now() > deadline || process_.state() == QProcess::NotRunning)
                return "(none: " + part + " never came)";
            process_.waitForReadyRead(100);
            Take();
        }
    }
    // Waits for standard error to hold `part` (the watch's "plugged in" and
    // "pulled" lines go there); whether it came.
    bool SaysOnStandardError(const std::string &part)
    {
        const auto deadline = Clock::now() + Generously;
        for (;;) {
            Take();
            if (Has(errors_, part))
                return true;
            if (Clock::now() > deadline || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
    }
    const std::vector<std::string> &All()
    {
        Take();
        return lines_;
    }
    const std::string &StandardError()
    {
        Take();
        return errors_;
    }
    QProcess &Process() { return process_; }

private:
    void Take()
    {
        buffer_ += process_.readAllStandardOutput().toStdString();
        errors_ += process_.readAllStandardError().toStdString();
        std::size_t end = 0;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            lines_.push_back(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
        }
    }

    QProcess process_;
    std::string buffer_;
    std::string errors_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
};

// The tray as a station uses it: the module attached already is tested
// first, then each as it is plugged in, a module pulled mid-test is an error
// and the watch goes on, a module plugged in again is tested again, the
// others are not; and SIGTERM ends it with the status the verdicts give.
TEST(TrayWatch, TestsEachModuleAsItIsPluggedIn)
{
    // udev takes a second over the second module's tty, as a slow rule
    // would, and marks when it is done: the watch must not open the port
    // before, though the port is in sysfs and its USB device's event has come.
    const std::filesystem::path udevDone = "/run/umt-udev-done";
    std::filesystem::remove(udevDone);
    std::filesystem::create_directories("/run/udev/rules.d");
    {
        std::ofstream rule("/run/udev/rules.d/40-umt-slow.rules");
        rule << "ACTION==\"add\", SUBSYSTEM==\"tty\", ATTRS{serial}==\"UMU00006\", "
                "PROGRAM=\"/bin/sh -c 'sleep 1; touch "
             << udevDone.string() << "'\"\n";
    }
    const Udev udev;
    ASSERT_TRUE(udev.Runs()) << "udev's daemon did not start";
    EmulatedChip first(TrayModule(5));
    ASSERT_NO_THROW(first.PlugIn());

    Watcher watch({"--count", "2"});
    EXPECT_TRUE(Has(watch.LineWith("UMU00005"), "  PASS  2/2  "));

    EmulatedChip second(TrayModule(6));
    ASSERT_NO_THROW(second.PlugIn());
    EXPECT_TRUE(Has(watch.LineWith("UMU00006"), "  PASS  2/2  "));
    const std::optional<std::chrono::system_clock::time_point> opened = TestOpenedAt(second);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(Eventually([&udevDone] { return std::filesystem::exists(udevDone); }))
        << "the slow rule never ran";
    EXPECT_GE(*opened, ModifiedAt(udevDone)) << "opened before udev had finished with the port";

    EmulatedChip silent(TrayModule(7));
    silent.SetAnswer(ModuleAnswer::Silent());
    ASSERT_NO_THROW(silent.PlugIn());
    EXPECT_TRUE(Has(watch.LineWith("UMU00007"), "  FAIL  0/2  "));

    // Pulled as its first block comes in.
    EmulatedChip pulled(TrayModule(8));
    ModuleAnswer unplug;
    unplug.unplugAfter = 0ms;
    pulled.SetAnswer(unplug);
    ASSERT_NO_THROW(pulled.PlugIn());
    const std::string error = watch.LineWith("UMU00008");
    EXPECT_TRUE(Has(error, "  ERROR  ")) << error;
    EXPECT_TRUE(Has(error, "General IO Error...")) << error;

    // Plugged in again once the watch has seen it go: a pull and a plug-in
    // quicker than the watch looks at its listing (a starved guest) would
    // be the same module still there.
    first.Unplug();
    ASSERT_TRUE(watch.SaysOnStandardError("UMU00005  pulled")) << watch.StandardError();
    ASSERT_NO_THROW(first.PlugIn());
    EXPECT_TRUE(Has(watch.LineWith("UMU00005"), "  PASS  2/2  "));

    ::kill(static_cast<pid_t>(watch.Process().processId()), SIGTERM);
    const auto asked = Clock::now();
    ASSERT_TRUE(watch.Process().waitForFinished(60000));
    EXPECT_LT(Clock::now() - asked, 5s) << "a second on a real machine; the guest is emulated";
    EXPECT_EQ(watch.Process().exitCode(), 2) << "an error came";
    const std::vector<std::string> &lines = watch.All();
    for (const std::string &line : lines)
        std::cout << line << '\n';
    std::cout << watch.StandardError();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "5 modules: 3 passed, 1 failed, 1 erred");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return Has(l, "UMU00006"); }),
              1)
        << "tested again without a new plug-in";
}

} // namespace
