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
#include "ExchangeBench.h"
#include "GuestTty.h"
#include "InGuest.h"
#include "ModuleSetup.h"
#include "SerialPortDriver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace ExchangeBench;

constexpr std::uint32_t Baud = 250000;
constexpr std::uint32_t BitsPerByte = 10; // start, 8 data, stop
// 32 bytes out, the echo of the last one back, one USB frame.
constexpr double LineMs = (BlockSize + 1) * BitsPerByte * 1000.0 / Baud + 1.0;

Testbed::EmulatedChip *module = nullptr;
std::string modulePort;

void ReportCounters(benchmark::State &state, double cpuSeconds)
{
    ReportCpuPerExchange(state, cpuSeconds);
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

void SendThroughTheLayer(benchmark::State &state)
{
    ErrorBoxes = 0;
    if (!OpenLikeTheWindow(ModuleSetup::ModuleDescription)) {
        state.SkipWithError("cannot open the module");
        return;
    }
    const bool latencySet = SetLatency(static_cast<int>(state.range(0)));
    ReportCounters(state, TimeExchangesThroughTheLayer(state));
    DeviceAccess::CloseFTDevice();
    if (!latencySet)
        state.SkipWithError("cannot set the latency timer");
    if (ErrorBoxes != 0)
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
    ReportCounters(state, TimeExchangesWithBareCalls(state, fd));
    ::close(fd);
    if (!latencySet)
        state.SkipWithError("cannot set the latency timer");
}

// pyserial in a child process, one exchange per request line, timed inside
// Python.
void SendThroughPyserial(benchmark::State &state)
{
    bool latencySet = false;
    {
        PyserialChild python;
        if (const char *failure = python.Start(modulePort)) {
            state.SkipWithError(failure);
            return;
        }
        // The first exchange shows that the script has the port open; then
        // the timer is set for the run.
        if (python.Exchange())
            latencySet = SetLatency(static_cast<int>(state.range(0)));
        ReportCounters(state, python.TimeExchanges(state));
    } // the script has closed its port and ended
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
        Ft232rDescriptors::Module("BENCH001", ModuleSetup::ModuleDescription));
    try {
        modulePort = chip->PlugIn();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    module = chip.get();

    return RunOnTheSerialPortDriver();
}
