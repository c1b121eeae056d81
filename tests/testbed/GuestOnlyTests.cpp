// Linked into every test program that runs in the test bed guest: outside it,
// the program fails before its first test, so every test counts as failed
// rather than passing or skipping quietly on the wrong machine.

#include "InGuest.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
