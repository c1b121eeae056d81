#pragma once
// What the Send-exchange benchmarks share, whichever port they run on: the
// window's Open and Send through the device access layer, the same exchange
// with bare system calls, and pyserial in a child process.

#include "ModuleSetup.h"

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace ExchangeBench {

inline constexpr std::uint32_t BlockSize = ModuleSetup::TestBlockSize;
inline constexpr std::uint32_t TimeoutMs = ModuleSetup::ReadTimeoutMs;

// Error boxes the layer has reported since a benchmark set this to 0; each
// one is also printed. A run with any is no measurement.
extern int ErrorBoxes;

// "Open" as the window does it, open by description, then the link
// settings; true when that worked without a single error box.
bool OpenLikeTheWindow(const char *description);

// Runs the benchmarks given on the command line through the layer on the
// serial-port driver, counting the error boxes. Returns main's status.
int RunOnTheSerialPortDriver();

// CPU time of the calling thread: what the exchange costs the program itself,
// apart from the time it spends waiting for the port.
double ThreadCpuSeconds();

// The counter cpu_us: CPU time per exchange.
void ReportCpuPerExchange(benchmark::State &state, double cpuSeconds);

// The benchmark's exchanges through the layer on the module it has open, as
// the window's Send makes them; a short one ends the run with an error.
// Returns the CPU time they took the calling thread.
double TimeExchangesThroughTheLayer(benchmark::State &state);

// The benchmark's exchanges with nothing but write(), poll() and read() on
// `fd`: the floor that no driver can beat. A short write or read ends the
// run with an error. Returns the CPU time they took the calling thread.
double TimeExchangesWithBareCalls(benchmark::State &state, int fd);

// bench/pyserial_exchange.py in a child process on one port, one exchange
// per request line; the times are the ones Python measured around its own
// write and read (wall clock, and the CPU time of its thread).
class PyserialChild {
public:
    struct Answer {
        long long nanoseconds = -1;
        long long cpuNanoseconds = -1;
        long long received = -1;
        // The whole block came back and both times were measured.
        bool Complete() const;
    };

    PyserialChild() = default;
    PyserialChild(const PyserialChild &) = delete;
    PyserialChild &operator=(const PyserialChild &) = delete;
    // Ends the child's input, so that the script closes its port and ends,
    // and waits for it.
    ~PyserialChild();

    // Starts Debian's Python on the script for `port`. Returns what went
    // wrong ("no pipes", "cannot start /usr/bin/python3"), or nullptr.
    const char *Start(const std::string &port);
    // One exchange; nothing when the child gave no answer line.
    std::optional<Answer> Exchange();
    // The benchmark's exchanges, each timed by Python (manual time); a
    // failed one ends the run with an error. Returns the CPU time they took
    // Python's thread.
    double TimeExchanges(benchmark::State &state);

private:
    pid_t child_ = 0;
    std::FILE *requests_ = nullptr;
    std::FILE *answers_ = nullptr;
};

} // namespace ExchangeBench
