// One "Send" exchange (write the 32-byte test block, read up to 32 bytes back)
// on a fake USB serial adapter whose module echoes every byte, three ways:
//   - through the device access layer on the serial-port driver, as the
//     window's Send does it;
//   - with bare write() and read() calls on the same kind of port: the floor
//     that no driver can beat;
//   - through pyserial (bench/pyserial_exchange.py), timed inside Python;
// and how long a read takes when nothing answers (the 100 ms time-out).
//
// Time is wall clock per exchange. On this fake port every read and write
// also makes a round trip to umockdev's ioctl handler, which dominates it;
// the counter cpu_us is what one exchange costs the program's own thread.
//
// Needs the umockdev preload:
//   umockdev-wrapper build/bench/serial_exchange_bench
// (scripts/bench.sh builds and runs it.)

#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "drivers/SerialPortDriver.h"
#include "support/MockSerialBus.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t BlockSize = ModuleSetup::TestBlockSize;
constexpr std::uint32_t TimeoutMs = ModuleSetup::ReadTimeoutMs;
constexpr const char *EchoingModule = "uniwersalny modul usb";
constexpr const char *SilentModule = "cichy modul usb";
constexpr const char *EchoingPort = "/dev/ttyUSB0";

int errorBoxes = 0;

// CPU time of the calling thread: what the exchange costs the program itself,
// apart from the time it spends waiting for the port.
double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportCpuPerExchange(benchmark::State &state, double cpuSeconds)
{
    if (state.iterations() > 0)
        state.counters["cpu_us"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations());
}

// "Open" as the window does it: open by description, then the link settings.
bool OpenLikeTheWindow(const char *description)
{
    return ModuleSetup::OpenAndSetUp(description) == Status::Ok && errorBoxes == 0;
}

void FillTestBlock(std::uint8_t *block)
{
    for (std::uint32_t i = 0; i < BlockSize; ++i)
        block[i] = static_cast<std::uint8_t>(0x30 + i);
}

void SendThroughTheLayer(benchmark::State &state)
{
    errorBoxes = 0;
    if (!OpenLikeTheWindow(EchoingModule)) {
        state.SkipWithError("cannot open the echoing module");
        return;
    }
    FillTestBlock(DeviceAccess::SendBuffer);
    const double cpuAtStart = ThreadCpuSeconds();
    for ([[maybe_unused]] auto _ : state) {
        const std::uint32_t written = DeviceAccess::WriteFTDeviceBuffer(BlockSize);
        const std::uint32_t received = DeviceAccess::ReadFTDeviceBuffer(BlockSize);
        if (written != BlockSize || received != BlockSize) {
            state.SkipWithError("short exchange");
            break;
        }
    }
    ReportCpuPerExchange(state, ThreadCpuSeconds() - cpuAtStart);
    DeviceAccess::CloseFTDevice();
    if (errorBoxes != 0)
        state.SkipWithError("error boxes during the run");
}

// The floor: what the exchange costs with nothing between the program and
// the port but the system calls it cannot do without.
void SendWithBareCalls(benchmark::State &state)
{
    const int fd = ::open(EchoingPort, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        state.SkipWithError("cannot open the port");
        return;
    }
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    std::uint8_t block[BlockSize];
    std::uint8_t answer[BlockSize];
    FillTestBlock(block);
    const double cpuAtStart = ThreadCpuSeconds();
    for ([[maybe_unused]] auto _ : state) {
        if (::write(fd, block, BlockSize) != static_cast<ssize_t>(BlockSize)) {
            state.SkipWithError("short write");
            break;
        }
        std::uint32_t received = 0;
        while (received < BlockSize) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, TimeoutMs) <= 0)
                break;
            const ssize_t n = ::read(fd, answer + received, BlockSize - received);
            if (n > 0)
                received += static_cast<std::uint32_t>(n);
        }
        if (received != BlockSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    ReportCpuPerExchange(state, ThreadCpuSeconds() - cpuAtStart);
    ::close(fd);
}

// pyserial in a child process, one exchange per request line; the times are
// the ones Python measured around its own write and read (wall clock, and
// the CPU time of its thread).
void SendThroughPyserial(benchmark::State &state)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string script = UMT_PYSERIAL_SCRIPT;
    std::string port = EchoingPort;
    // Debian's Python, the one python3-serial is installed for.
    std::string python = "/usr/bin/python3";
    char *argv[] = {python.data(), script.data(), port.data(), nullptr};
    pid_t child = 0;
    // environ carries the preload and the testbed's directory to the child.
    const int spawned = posix_spawn(&child, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        state.SkipWithError("cannot start /usr/bin/python3");
        return;
    }
    FILE *requests = ::fdopen(toChild[1], "w");
    FILE *answers = ::fdopen(fromChild[0], "r");

    double cpuSeconds = 0;
    for ([[maybe_unused]] auto _ : state) {
        std::fputs("send\n", requests);
        std::fflush(requests);
        char answer[128];
        char *end = answer;
        long long nanoseconds = -1;
        long long cpuNanoseconds = -1;
        long long received = -1;
        if (std::fgets(answer, sizeof(answer), answers) != nullptr) {
            nanoseconds = std::strtoll(answer, &end, 10);
            cpuNanoseconds = std::strtoll(end, &end, 10);
            received = std::strtoll(end, &end, 10);
        }
        if (nanoseconds < 0 || cpuNanoseconds < 0 || received != BlockSize) {
            state.SkipWithError("pyserial exchange failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
        cpuSeconds += static_cast<double>(cpuNanoseconds) * 1e-9;
    }
    ReportCpuPerExchange(state, cpuSeconds);
    std::fclose(requests); // end of input: the script closes its port and ends
    std::fclose(answers);
    int status = 0;
    ::waitpid(child, &status, 0);
}

void ReadWithNoAnswer(benchmark::State &state)
{
    errorBoxes = 0;
    if (!OpenLikeTheWindow(SilentModule)) {
        state.SkipWithError("cannot open the silent module");
        return;
    }
    double shortest = 1e9;
    double longest = 0;
    for ([[maybe_unused]] auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint32_t received = DeviceAccess::ReadFTDeviceBuffer(BlockSize);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        shortest = std::min(shortest, ms);
        longest = std::max(longest, ms);
        if (received != 0) {
            state.SkipWithError("the silent module answered");
            break;
        }
    }
    DeviceAccess::CloseFTDevice();
    state.counters["shortest_ms"] = shortest;
    state.counters["longest_ms"] = longest;
}

BENCHMARK(SendThroughTheLayer)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SendWithBareCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SendThroughPyserial)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadWithNoAnswer)
    ->UseRealTime()
    ->Iterations(30)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    MockSerial::MockSerialBus bus;
    if (!bus.InMockEnvironment()) {
        std::fprintf(stderr, "not inside the umockdev preload: run under umockdev-wrapper\n");
        return 1;
    }
    bus.AddAdapter({.tty = "ttyUSB0", .product = EchoingModule, .serialNumber = "ECHO0001"})
        .StartEcho();
    bus.AddAdapter({.tty = "ttyUSB1", .product = SilentModule, .serialNumber = "QUIET001"});

    DeviceAccess::UseDriver(&SerialPortDriver::Driver());
    DeviceAccess::SetErrorReporter([](const DeviceAccess::ErrorReport &report) {
        ++errorBoxes;
        std::fprintf(stderr, "error box: %s (%s)\n", report.text.c_str(), report.reason.c_str());
    });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeviceAccess::ResetState();
    return 0;
}
