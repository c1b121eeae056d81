#pragma once
// The CPU time the calling thread has used so far, for the tests and the
// benchmarks that weigh what an exchange costs its caller.

#include <chrono>
#include <ctime>

namespace ThreadCpuClock {

inline std::chrono::nanoseconds Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace ThreadCpuClock
