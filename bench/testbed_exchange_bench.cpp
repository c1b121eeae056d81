// One "Send" exchange (write the 32-byte test block, read 32 bytes back) on
// the kernel's own USB-serial driver, inside the test bed guest, with the
// emulated FT232R as the module, echoing every byte:
//   - through the device access layer on the serial-port driver, as the
//     window's Send does it, with the chip's latency timer at 1 ms and at
//     16 ms;
//   - with bare write() and read() calls on the same port (the floor);
//   - through pyserial (bench/pyserial_exchange.py), at both latencies.
//
// The latency timer is set (the port's low-latency flag and its sysfs
// latency_timer) after the port is open, so each run has the latency it
// names whatever the driver asked for; the counter latency_ms is what the
// chip had at the end of the run.
// line_ms is the time the bytes themselves need on the wire at 250,000 baud
// 8N1, as the chip emulates it (the echo of each byte leaves as it arrives:
// 33 byte times), plus one 1 ms USB frame: the real module's floor. What a
// run takes beyond that is the USB round trips and the guest's software
// emulation.
//
// Runs in the guest only (scripts/bench.sh does that):
//   tests/testbed/run-in-guest.sh build-bench/bench/testbed_exchange_bench

#include "DeviceAccess.h"
#include "EmulatedChip.h"
#include "GuestTty.h"
#include "InGuest.h"
#include "drivers/SerialPortDriver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

extern char **environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace {

constexpr std::uint32_t BlockSize = 32;
constexpr std::uint32_t TimeoutMs = 100;
constexpr std::uint32_t Baud = 250000;
constexpr std::uint32_t BitsPerByte = 10; // start, 8 data, stop
// 32 bytes out, the echo of the last one back, one USB frame.
constexpr double LineMs = (BlockSize + 1) * BitsPerByte * 1000.0 / Baud + 1.0;

Testbed::EmulatedChip *module = nullptr;
std::string modulePort;
int errorBoxes = 0;

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportCounters(benchmark::State &state, double cpuSeconds)
{
    if (state.iterations() > 0)
        state.counters["cpu_us"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["latency_ms"] = module->Settings().latencyMs;
    state.counters["line_ms"] = LineMs;
}

// The chip's latency timer for this run, whoever has the port open. While
// the port's low-latency flag is set, ftdi_sio keeps the timer at 1 ms
// whatever latency_timer says, so the flag goes with it (through a second
// descriptor: root may open a port that its user holds exclusively).
bool SetLatency(int ms)
{
    const int fd = ::open(modulePort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flagSet = GuestTty::SetLowLatency(fd, ms == 1);
    ::close(fd);
    const std::string tty = std::filesystem::path(modulePort).filename().string();
    std::ofstream attribute("/sys/bus/usb-serial/devices/" + tty + "/latency_timer");
    attribute << ms << '\n';
    attribute.close();
    return flagSet && attribute.good() && module->Settings().latencyMs == ms;
}

// "Open" as the window does it: open by description, then the link settings.
bool OpenLikeTheWindow()
{
    if (DeviceAccess::Open_USB_Device_By_Device_Description("uniwersalny modul usb") != Status::Ok)
        return false;
    DeviceAccess::WordLength = 8;
    DeviceAccess::StopBits = 0;
    DeviceAccess::Parity = 0;
    DeviceAccess::FlowControl = 0;
    DeviceAccess::SetFTDataCharacteristics();
    DeviceAccess::SetFTFlowControl();
    DeviceAccess::SetFTTimeouts(TimeoutMs, TimeoutMs);
    DeviceAccess::SetFTDivisor(12);
    return errorBoxes == 0;
}

void FillTestBlock(std::uint8_t *block)
{
    for (std::uint32_t i = 0; i < BlockSize; ++i)
        block[i] = static_cast<std::uint8_t>(0x30 + i);
}

void SendThroughTheLayer(benchmark::State &state)
{
    errorBoxes = 0;
    if (!OpenLikeTheWindow()) {
        state.SkipWithError("cannot open the module");
        return;
    }
    const bool latencySet = SetLatency(static_cast<int>(state.range(0)));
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
    ReportCounters(state, ThreadCpuSeconds() - cpuAtStart);
    DeviceAccess::CloseFTDevice();
    if (!latencySet)
        state.SkipWithError("cannot set the latency timer");
    if (errorBoxes != 0)
        state.SkipWithError("error boxes during the run");
}

// The floor: the exchange with nothing but the system calls it needs.
void SendWithBareCalls(benchmark::State &state)
{
    const int fd = ::open(modulePort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        state.SkipWithError("cannot open the port");
        return;
    }
    if (!GuestTty::SetRawAtSpeed(fd, Baud)) {
        ::close(fd);
        state.SkipWithError("cannot set 250,000 baud");
        return;
    }
    const bool latencySet = SetLatency(static_cast<int>(state.range(0)));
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
    ReportCounters(state, ThreadCpuSeconds() - cpuAtStart);
    ::close(fd);
    if (!latencySet)
        state.SkipWithError("cannot set the latency timer");
}

// pyserial in a child process, one exchange per request line; the times are
// those Python measured around its own write and read.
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
    std::string port = modulePort;
    // Debian's Python, the one python3-serial is installed for.
    std::string python = "/usr/bin/python3";
    char *argv[] = {python.data(), script.data(), port.data(), nullptr};
    pid_t child = 0;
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

    // The first exchange shows that the script has the port open; then the
    // timer is set for the run.
    bool latencySet = false;
    double cpuSeconds = 0;
    std::fputs("send\n", requests);
    std::fflush(requests);
    char answer[128];
    if (std::fgets(answer, sizeof(answer), answers) != nullptr)
        latencySet = SetLatency(static_cast<int>(state.range(0)));
    for ([[maybe_unused]] auto _ : state) {
        std::fputs("send\n", requests);
        std::fflush(requests);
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
    ReportCounters(state, cpuSeconds);
    std::fclose(requests); // end of input: the script closes its port and ends
    std::fclose(answers);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!latencySet)
        state.SkipWithError("cannot set the latency timer");
}

BENCHMARK(SendThroughTheLayer)
    ->ArgName("latency_ms")
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendWithBareCalls)
    ->ArgName("latency_ms")
    ->Arg(1)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendThroughPyserial)
    ->ArgName("latency_ms")
    ->Arg(1)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!InGuest::Running()) {
        std::fprintf(stderr,
                     "runs in the test bed guest only: "
                     "tests/testbed/run-in-guest.sh %s\n",
                     argv[0]);
        return 1;
    }

    auto chip = std::make_unique<Testbed::EmulatedChip>(
        Ft232rDescriptors::Identity{0x0403, 0x6001, 0x0600, "FTDI", "uniwersalny modul usb",
                                    "BENCH001"});
    try {
        modulePort = chip->PlugIn();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    module = chip.get();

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
