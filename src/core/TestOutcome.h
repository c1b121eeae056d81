#pragma once
// What one module's test came to, and what the verdict rests on: the command
// line prints it, a run over several modules gathers it, and a record keeps
// it. Filled by the test as it goes; plain data, no behaviour of its own
// beyond the verdict.

#include "DeviceAccess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Verdict : std::uint8_t {
    Pass,  // every exchange came back as expected
    Fail,  // an answer differed or was short
    Error, // a driver call failed (the open's included), or no module was found
};

// "pass", "fail" or "error", as scripts and records spell them.
constexpr const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "pass";
    case Verdict::Fail:
        return "fail";
    case Verdict::Error:
        break;
    }
    return "error";
}

struct TestOutcome {
    // The module: the description the test asked for, and, where they are
    // known, the tested module's serial number, USB location and port. Names
    // are bytes as the driver gave them (DeviceNames turns them into text).
    std::string description;
    std::string serialNumber;
    std::string location;
    std::string port;

    std::uint32_t count = 0; // exchanges asked for
    std::uint32_t all = 0;   // exchanges run: fewer after a failed driver call
    std::uint32_t good = 0;
    std::optional<double> medianMs; // none without an exchange
    std::optional<double> worstMs;
    // How the first exchange that was not good went, as its line says it
    // ("byte 20 missing (0x44 expected)"); empty when every one was good.
    std::string firstDifference;
    // The same as numbers, where that exchange's answer differed: the first
    // byte that did, what was expected there and what came (nothing for a
    // byte missing).
    struct ByteDifference {
        std::uint32_t offset = 0;
        std::uint8_t expected = 0;
        std::optional<std::uint8_t> received;

        // "byte 20 missing (0x44 expected)", "byte 5 is 0x00, 0x35 expected"
        std::string Text() const;
    };
    std::optional<ByteDifference> firstByteDifference;
    // Every failed driver call, in order, as its error box would show it.
    std::vector<DeviceAccess::ErrorReport> errors;

    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point finishedAt;
    // Stopped (Ctrl-C, SIGTERM) before every exchange asked for had run.
    bool stopped = false;

    // False for a test stopped before it got to an exchange or a failure: it
    // says nothing about the module, and counts as no test at all.
    bool Tested() const { return !stopped || all > 0 || !errors.empty(); }

    Verdict GetVerdict() const
    {
        if (!errors.empty() || all == 0)
            return Verdict::Error;
        return good == all ? Verdict::Pass : Verdict::Fail;
    }
};
