/*
 * Times the exchange of one block by three routes, the device access layer, bare system calls and
 * a Python child, and returns the CPU seconds each took for ReportCpuPerExchange to turn into a
 * counter. The in-process loops read the calling thread's clock, while the child sends its own
 * figures over a pipe. ErrorBoxes is shared state: the reporter set in RunOnTheSerialPortDriver
 * raises it and OpenLikeTheWindow tests it, so it has to be 0 before each open.
 */
#include "ExchangeBench.h"

#include "DeviceAccess.h"
#include "SerialPortDriver.h"
#include "ThreadCpuClock.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

extern char **environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace ExchangeBench {

int ErrorBoxes = 0;

bool OpenLikeTheWindow(const char *description)
{
    // A count left from an earlier run makes this false even when the open itself succeeds.
    return ModuleSetup::OpenAndSetUp(description) == Status::Ok && ErrorBoxes == 0;
}

int RunOnTheSerialPortDriver()
{
    DeviceAccess::UseDriver(&SerialPortDriver::Driver());
    DeviceAccess::SetErrorReporter([](const DeviceAccess::ErrorReport &report) {
        ++ErrorBoxes;
        std::fprintf(stderr, "error box: %s (%s)\n", report.text.c_str(), report.reason.c_str());
    });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DeviceAccess::ResetState();
    return 0;
}

double ThreadCpuSeconds() { return std::chrono::duration<double>(ThreadCpuClock::Now()).count(); }

void ReportCpuPerExchange(benchmark::State &state, double cpuSeconds)
{
    // Without iterations there is nothing to divide by, so no counter is set. For example, 0.5 s
    // over 10,000 iterations gives 50 us.
    if (state.iterations() > 0)
        state.counters["cpu_us"] = cpuSeconds * 1e6 / static_cast<double>(state.iterations());
}

double TimeExchangesThroughTheLayer(benchmark::State &state)
{
    ModuleSetup::FillTestBlock();
    const double cpuAtStart = ThreadCpuSeconds();
    for ([[maybe_unused]] auto _ : state) {
        const std::uint32_t written = DeviceAccess::WriteFTDeviceBuffer(BlockSize);
        const std::uint32_t received = DeviceAccess::ReadFTDeviceBuffer(BlockSize);
        if (written != BlockSize || received != BlockSize) {
            // SkipWithError does not leave a range-for loop by itself, hence the break.
            state.SkipWithError("short exchange");
            break;
        }
    }
    return ThreadCpuSeconds() - cpuAtStart;
}

namespace {

// One exchange on `fd`: what went wrong ("short write", "short read"), or
// nullptr.
const char *ExchangeWithBareCalls(int fd, const std::uint8_t *block)
{
    if (::write(fd, block, BlockSize) != static_cast<ssize_t>(BlockSize))
        return "short write";
    std::uint8_t answer[BlockSize];
    std::uint32_t received = 0;
    // The echo may arrive in pieces: after 20 of 32 bytes the next read asks for the other 12.
    // Each poll starts a fresh TimeoutMs, so the limit applies to each pause, not to the whole
    // answer.
    while (received < BlockSize) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, TimeoutMs) <= 0)
            break;
        const ssize_t n = ::read(fd, answer + received, BlockSize - received);
        if (n > 0)
            received += static_cast<std::uint32_t>(n);
    }
    return received == BlockSize ? nullptr : "short read";
}

} // namespace

double TimeExchangesWithBareCalls(benchmark::State &state, int fd)
{
    const std::vector<std::uint8_t> block = ModuleSetup::TestBlock();
    const double cpuAtStart = ThreadCpuSeconds();
    for ([[maybe_unused]] auto _ : state) {
        if (const char *failure = ExchangeWithBareCalls(fd, block.data())) {
            state.SkipWithError(failure);
            break;
        }
    }
    return ThreadCpuSeconds() - cpuAtStart;
}

bool PyserialChild::Answer::Complete() const
{
    // Zero times pass, but an empty line, parsed as three zeros, fails on received.
    return nanoseconds >= 0 && cpuNanoseconds >= 0 && received == BlockSize;
}

const char *PyserialChild::Start(const std::string &port)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        return "no pipes";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // If the child kept this write end of its own input, closing requests_ would never give it end
    // of input.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string script = UMT_PYSERIAL_SCRIPT;
    std::string portArgument = port;
    // Debian's Python, the one python3-serial is installed for.
    std::string python = "/usr/bin/python3";
    char *argv[] = {python.data(), script.data(), portArgument.data(), nullptr};
    // environ carries the preload and the test bed's directory to the child.
    const int spawned = posix_spawn(&child_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; 0 keeps the destructor from waiting for it.
        child_ = 0;
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return "cannot start /usr/bin/python3";
    }
    requests_ = ::fdopen(toChild[1], "w");
    answers_ = ::fdopen(fromChild[0], "r");
    return nullptr;
}

std::optional<PyserialChild::Answer> PyserialChild::Exchange()
{
    std::fputs("send\n", requests_);
    // A stream on a pipe is fully buffered; unflushed, the request would stay here while fgets
    // waits for its answer.
    std::fflush(requests_);
    char line[128];
    if (std::fgets(line, sizeof(line), answers_) == nullptr)
        return std::nullopt;
    Answer answer;
    char *end = line;
    // Each strtoll resumes where the last one stopped: "1500000 90000 32" gives 1.5 ms, 0.09 ms
    // and 32 bytes.
    answer.nanoseconds = std::strtoll(line, &end, 10);
    answer.cpuNanoseconds = std::strtoll(end, &end, 10);
    answer.received = std::strtoll(end, &end, 10);
    return answer;
}

double PyserialChild::TimeExchanges(benchmark::State &state)
{
    double cpuSeconds = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::optional<Answer> answer = Exchange();
        if (!answer || !answer->Complete()) {
            state.SkipWithError("pyserial exchange failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(answer->nanoseconds) * 1e-9);
        cpuSeconds += static_cast<double>(answer->cpuNanoseconds) * 1e-9;
    }
    return cpuSeconds;
}

PyserialChild::~PyserialChild()
{
    // The input has to close before waitpid, or parent and child would wait for each other.
    if (requests_ != nullptr)
        std::fclose(requests_); // end of input: the script closes its port and ends
    if (answers_ != nullptr)
        std::fclose(answers_);
    if (child_ != 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
}

} // namespace ExchangeBench
