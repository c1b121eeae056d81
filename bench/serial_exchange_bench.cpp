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
#include "ExchangeBench.h"
#include "MockSerialBus.h"
#include "ModuleSetup.h"
#include "SerialPortDriver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace ExchangeBench;

constexpr const char *EchoingModule = "uniwersalny modul usb";
constexpr const char *SilentModule = "cichy modul usb";
constexpr const char *EchoingPort = "/dev/ttyUSB0";

void SendThroughTheLayer(benchmark::State &state)
{
    ErrorBoxes = 0;
    if (!OpenLikeTheWindow(EchoingModule)) {
        state.SkipWithError("cannot open the echoing module");
        return;
    }
    ReportCpuPerExchange(state, TimeExchangesThroughTheLayer(state));
    DeviceAccess::CloseFTDevice();
    if (ErrorBoxes != 0)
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
    ReportCpuPerExchange(state, TimeExchangesWithBareCalls(state, fd));
    ::close(fd);
}

// pyserial in a child process, one exchange per request line, timed inside
// Python.
void SendThroughPyserial(benchmark::State &state)
{
    PyserialChild python;
    if (const char *failure = python.Start(EchoingPort)) {
        state.SkipWithError(failure);
        return;
    }
    ReportCpuPerExchange(state, python.TimeExchanges(state));
}

void ReadWithNoAnswer(benchmark::State &state)
{
    ErrorBoxes = 0;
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

    return RunOnTheSerialPortDriver();
}
