#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace StopSignals {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

#ifndef _WIN32
int wakePipe[2] = {-1, -1};
#endif

// Async-signal-safe: an atomic store and a write.
void Raise()
{
    requested.store(true);
#ifndef _WIN32
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    }
#endif
}

extern "C" void OnSignal(int signal)
{
#ifdef _WIN32
    // The C runtime here forgets the handler once it has run.
    std::signal(signal, OnSignal);
#else
    static_cast<void>(signal);
#endif
    Raise();
}

} // namespace

void Install()
{
#ifndef _WIN32
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    // No SA_RESTART: a wait in progress returns, and every wait here has a
    // time-out it goes back to.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGBREAK, OnSignal);
#endif
}

bool Requested() { return requested.load(); }

void Request() { Raise(); }

void Clear()
{
    requested.store(false);
#ifndef _WIN32
    char drained[16];
    if (wakePipe[0] >= 0)
        while (::read(wakePipe[0], drained, sizeof drained) > 0) {
        }
#endif
}

void StopAtEndOfInput()
{
#ifndef _WIN32
    ::signal(SIGPIPE, SIG_IGN);
#endif
    // Nothing to join: it ends with the input or with the process.
    std::thread([] {
        char ignored[64];
#ifdef _WIN32
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD read = 0;
        while (::ReadFile(input, ignored, sizeof ignored, &read, nullptr) != 0 && read > 0) {
        }
#else
        for (;;) {
            const ssize_t read = ::read(STDIN_FILENO, ignored, sizeof ignored);
            if (read == 0 || (read < 0 && errno != EINTR))
                break;
        }
#endif
        Raise();
    }).detach();
}

int WakeDescriptor()
{
#ifndef _WIN32
    return wakePipe[0];
#else
    return -1;
#endif
}

} // namespace StopSignals
