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

// What became of a test's record (--record), as scripts and the tray read it.
enum class Keeping : std::uint8_t {
    Recorded,         // committed in the database asked for
    WaitingForUpload, // kept in the station's file until the server takes it
    NotRecorded,      // kept nowhere
};

// "recorded", "waiting for upload" or "not recorded".
constexpr const char *KeepingName(Keeping keeping)
{
    switch (keeping) {
    case Keeping::Recorded:
        return "recorded";
    case Keeping::WaitingForUpload:
        return "waiting for upload";
    case Keeping::NotRecorded:
        break;
    }
    return "not recorded";
}

struct RecordFate {
    Keeping keeping = Keeping::NotRecorded;
    std::string database;    // where it was asked to go, as shown (never a password)
    int attempt = 0;         // its attempt in that database; 0 where not known
    int waiting = 0;         // records waiting for the server, this one included
    int uploadedEarlier = 0; // records of earlier runs that reached the server with it
    // What did not go as asked, in this system's 8-bit text; empty when all did.
    std::string problem;

    // The verdict is not kept where asked, which makes the run's exit status
    // 2: kept nowhere, or kept by the server while the station's own file,
    // which would have kept it otherwise, failed. A server that cannot be
    // reached is not such a case.
    bool FailsRun() const
    {
        return keeping == Keeping::NotRecorded ||
               (keeping == Keeping::Recorded && !problem.empty());
    }
};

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
    // Where --record was asked for and the test said something about the
    // module: what became of its record.
    std::optional<RecordFate> record;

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
