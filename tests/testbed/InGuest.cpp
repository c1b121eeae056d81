#include "InGuest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Fails before the first test, so every test of the program counts as failed
// rather than passing or skipping quietly on the wrong machine.
class GuestOnly : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(InGuest::Running())
            << "This program runs inside the test bed guest only: "
               "tests/testbed/run-in-guest.sh <program> [args...] (ctest does that).";
    }
};

// NOLINTNEXTLINE(cert-err58-cpp): registered once, before main, on purpose.
[[maybe_unused]] ::testing::Environment *const Registered =
    ::testing::AddGlobalTestEnvironment(new GuestOnly);

bool RootIsTheSharedHostRoot()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line))
        if (line.rfind("hostroot / 9p ", 0) == 0)
            return true;
    return false;
}

} // namespace

bool InGuest::Running()
{
    // The guest's init runs its job with this set, and mounts the host's root
    // as "/" over 9p under the tag "hostroot"; no ordinary machine has both.
    const char *mark = std::getenv("UMT_TESTBED_GUEST");
    return mark != nullptr && std::strcmp(mark, "1") == 0 && RootIsTheSharedHostRoot();
}
