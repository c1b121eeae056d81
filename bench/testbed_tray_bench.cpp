// A tray of modules on the kernel's own USB-serial driver, inside the test
// bed guest, with emulated FT232R chips that echo every byte, and the real
// program started as a station's script starts it:
//
//   1. the wall time of --all with four modules plugged in, against --test of
//      one of them (--serial) and against four --test started at once, each
//      with --count 1 and --count 100;
//   2. for --watch (with udev's daemon running, as on a desktop), the time
//      from a port appearing (its node in /dev) to the module's verdict
//      line, against that module's --test run alone; with the steps in
//      between: udev done with the port, and the watch's "plugged in" line.
//
// Repetitions interleave the runs compared; medians are printed.
//
// Runs in the guest only (scripts/bench.sh does that):
//   tests/testbed/run-in-guest.sh build-bench/bench/testbed_tray_bench [repetitions]

#include "EmulatedChip.h"
#include "InGuest.h"
#include "ModuleSetup.h"
#include "UsbDeviceEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *Program = UMT_PROGRAM;

double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Serial(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "UMU%05d", number);
    return text;
}

// The program with these arguments, its output to `output` (or nowhere).
pid_t Start(const std::vector<std::string> &arguments, int output = -1)
{
    std::vector<std::string> all{Program, "--driver=serial"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    argv.reserve(all.size() + 1);
    for (std::string &argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nowhere = ::open("/dev/null", O_RDWR);
        ::dup2(nowhere, STDIN_FILENO);
        ::dup2(output >= 0 ? output : nowhere, STDOUT_FILENO);
        ::dup2(output >= 0 ? output : nowhere, STDERR_FILENO);
        ::execv(Program, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Wall time of one run from its start to its end, or nothing if it did not
// end with `status`.
std::optional<double> Timed(const std::vector<std::string> &arguments, int status = 0)
{
    const auto start = Clock::now();
    const pid_t pid = Start(arguments);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
    const auto took = Clock::now() - start;
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != status) {
        std::fprintf(stderr, "%s ... ended with %d\n", arguments.front().c_str(), ended);
        return std::nullopt;
    }
    return Ms(took);
}

// Wall time of several runs started at once, from the first start to the
// last end: what a script that starts one --test per module gets, the floor
// of --all's one process per module on this machine.
std::optional<double> TimedTogether(const std::vector<std::vector<std::string>> &runs)
{
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    pids.reserve(runs.size());
    for (const auto &arguments : runs)
        pids.push_back(Start(arguments));
    bool allGood = true;
    for (const pid_t pid : pids) {
        int ended = 0;
        ::waitpid(pid, &ended, 0);
        allGood = allGood && WIFEXITED(ended) && WEXITSTATUS(ended) == 0;
    }
    const auto took = Clock::now() - start;
    if (!allGood) {
        std::fprintf(stderr, "four --test at once: one did not pass\n");
        return std::nullopt;
    }
    return Ms(took);
}

// udev's daemon, for the watch to wait on.
class Udev {
public:
    Udev() : pid_(::fork())
    {
        if (pid_ == 0) {
            ::execl("/lib/systemd/systemd-udevd", "systemd-udevd", nullptr);
            ::_exit(127);
        }
        const auto deadline = Clock::now() + 60s;
        while (!std::filesystem::exists("/run/udev/control") && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    Udev(const Udev &) = delete;
    Udev &operator=(const Udev &) = delete;
    ~Udev()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

// The watch's output, line by line, each with the moment it came.
class Watch {
public:
    explicit Watch(const std::vector<std::string> &arguments)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            std::abort();
        std::vector<std::string> all{"--watch"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        pid_ = Start(all, pipeEnds[1]);
        ::close(pipeEnds[1]);
        fd_ = pipeEnds[0];
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    int Descriptor() const { return fd_; }
    // CPU time it has used so far.
    double CpuMs() const
    {
        std::FILE *stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (stat == nullptr)
            return -1;
        char text[1024] = {};
        const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        // utime and stime: the 14th and 15th fields, after the name in parentheses.
        const char *rest = std::strrchr(text, ')');
        if (length == 0 || rest == nullptr)
            return -1;
        std::istringstream fields(rest + 1);
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        unsigned long user = 0;
        unsigned long system = 0;
        if (!(fields >> user >> system))
            return -1;
        return 1000.0 * static_cast<double>(user + system) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // The lines that came now, each with the time it was read.
    std::vector<std::pair<std::string, Clock::time_point>> Take()
    {
        std::vector<std::pair<std::string, Clock::time_point>> lines;
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        const auto now = Clock::now();
        if (n <= 0)
            return lines;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        std::size_t end = 0;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            lines.emplace_back(buffer_.substr(0, end), now);
            buffer_.erase(0, end + 1);
        }
        return lines;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

struct PlugIn {
    double udevMs = 0;      // the port's node appeared, until udev was done with it
    double pluggedInMs = 0; // ... until the watch said "plugged in"
    double verdictMs = 0;   // ... until the verdict line
};

// Plugs the chip in while the watch runs and times the steps from the moment
// its port's node appears in /dev.
std::optional<PlugIn> TimePlugIn(Testbed::EmulatedChip &chip, Watch &watch,
                                 const UsbDeviceEvents &udev, const std::string &serial)
{
    const int created = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(created, "/dev", IN_CREATE);
    std::thread plugging([&chip] { chip.PlugIn(); });
    std::optional<Clock::time_point> appeared;
    std::optional<Clock::time_point> ready;
    std::optional<Clock::time_point> pluggedIn;
    std::optional<Clock::time_point> verdict;
    std::string port;
    const auto deadline = Clock::now() + 60s;
    while (!verdict && Clock::now() < deadline) {
        pollfd waits[2] = {{created, POLLIN, 0}, {watch.Descriptor(), POLLIN, 0}};
        ::poll(waits, 2, 1);
        if ((waits[0].revents & POLLIN) != 0) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(created, events, sizeof events);
            const auto now = Clock::now();
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (!appeared && name.rfind("ttyUSB", 0) == 0) {
                    appeared = now;
                    port = "/dev/" + name;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (appeared && !ready && udev.PortReady(port))
            ready = Clock::now();
        if ((waits[1].revents & POLLIN) != 0)
            for (const auto &[line, at] : watch.Take()) {
                if (Has(line, serial + "  plugged in"))
                    pluggedIn = at;
                else if (Has(line, serial + "  PASS"))
                    verdict = at;
                else if (Has(line, serial))
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
    }
    plugging.join();
    ::close(created);
    if (!appeared || !ready || !pluggedIn || !verdict)
        return std::nullopt;
    return PlugIn{Ms(*ready - *appeared), Ms(*pluggedIn - *appeared), Ms(*verdict - *appeared)};
}

// Waits until the watch has seen the module go.
void WaitForPull(Watch &watch, const std::string &serial)
{
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        pollfd wait{watch.Descriptor(), POLLIN, 0};
        ::poll(&wait, 1, 100);
        for (const auto &[line, at] : watch.Take())
            if (Has(line, serial + "  pulled"))
                return;
    }
}

int AllAgainstOne(int repetitions)
{
    std::vector<std::unique_ptr<Testbed::EmulatedChip>> chips;
    for (int i = 1; i <= 4; ++i) {
        chips.push_back(std::make_unique<Testbed::EmulatedChip>(
            Ft232rDescriptors::Module(Serial(i), ModuleSetup::ModuleDescription)));
        chips.back()->PlugIn();
    }
    std::printf("== --all with four modules against --test of one (--serial), %d repetitions, "
                "medians ==\n",
                repetitions);
    std::printf("%-8s %12s %12s %8s %20s\n", "count", "--test", "--all", "ratio",
                "four --test at once");
    for (const char *count : {"1", "100"}) {
        std::vector<double> one;
        std::vector<double> all;
        std::vector<double> together;
        std::vector<std::vector<std::string>> four;
        for (int i = 1; i <= 4; ++i)
            four.push_back({"--test", "--serial", Serial(i), "--count", count});
        // A first run of each, which loads the program's files, is not counted.
        Timed({"--test", "--serial", Serial(1), "--count", count});
        Timed({"--all", "--count", count});
        for (int r = 0; r < repetitions; ++r) {
            const auto test = Timed({"--test", "--serial", Serial(1 + r % 4), "--count", count});
            const auto tray = Timed({"--all", "--count", count});
            const auto atOnce = TimedTogether(four);
            if (!test || !tray || !atOnce)
                return 1;
            one.push_back(*test);
            all.push_back(*tray);
            together.push_back(*atOnce);
        }
        std::printf("%-8s %9.1f ms %9.1f ms %8.2f %17.1f ms\n", count, Median(one), Median(all),
                    Median(all) / Median(one), Median(together));
    }
    return 0;
}

int WatchAgainstTest(int repetitions)
{
    const Udev daemon;
    const UsbDeviceEvents udev;
    if (udev.Descriptor() < 0) {
        std::fprintf(stderr, "udev's monitor: %s\n", udev.Failure().c_str());
        return 1;
    }
    const std::string serial = Serial(9);
    Testbed::EmulatedChip chip(Ft232rDescriptors::Module(serial, ModuleSetup::ModuleDescription));
    Watch watch({"--count", "1"});
    std::vector<double> toUdev;
    std::vector<double> toPluggedIn;
    std::vector<double> toVerdict;
    std::vector<double> alone;
    for (int r = 0; r <= repetitions; ++r) {
        const std::optional<PlugIn> plugIn = TimePlugIn(chip, watch, udev, serial);
        if (!plugIn) {
            std::fprintf(stderr, "the watch gave no verdict\n");
            return 1;
        }
        const auto test = Timed({"--test", "--serial", serial});
        if (!test)
            return 1;
        chip.Unplug();
        WaitForPull(watch, serial);
        if (r == 0)
            continue; // the first plug-in, which loads the program's files
        toUdev.push_back(plugIn->udevMs);
        toPluggedIn.push_back(plugIn->pluggedInMs);
        toVerdict.push_back(plugIn->verdictMs);
        alone.push_back(*test);
    }
    std::printf("== --watch: from the port's node appearing, %d plug-ins, medians ==\n",
                repetitions);
    std::printf("udev done with the port          %9.1f ms\n", Median(toUdev));
    std::printf("the watch says \"plugged in\"      %9.1f ms\n", Median(toPluggedIn));
    std::printf("the verdict line                 %9.1f ms\n", Median(toVerdict));
    std::printf("--test of the same module alone  %9.1f ms\n", Median(alone));
    std::printf("verdict line less --test alone   %9.1f ms\n", Median(toVerdict) - Median(alone));
    // Nothing plugged in or pulled: the watch waits on udev's monitor alone.
    const double before = watch.CpuMs();
    std::this_thread::sleep_for(10s);
    std::printf("CPU time of the watch over 10 s with nothing happening: %.0f ms\n",
                watch.CpuMs() - before);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!InGuest::Running()) {
        std::fprintf(stderr, "runs in the test bed guest only: tests/testbed/run-in-guest.sh %s\n",
                     argv[0]);
        return 1;
    }
    const int repetitions =
        argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 10;
    try {
        if (AllAgainstOne(repetitions) != 0)
            return 1;
        return WatchAgainstTest(repetitions);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
