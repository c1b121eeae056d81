#pragma once
// What --report reads from a results database: per station and day (UTC)
// how many modules were tested and how they did, and one serial number's
// history. Reads only; makes and upgrades nothing.

#include "DatabaseTarget.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ResultReport {

struct Day {
    QString station;
    QString day; // YYYY-MM-DD, UTC
    std::uint64_t tested = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t errors = 0;
    // Serial numbers whose first attempt in the database was on this day at
    // this station, and how many of those passed it (first-pass yield).
    std::uint64_t firstAttempts = 0;
    std::uint64_t firstPassed = 0;

    std::optional<double> FirstPassYield() const
    {
        if (firstAttempts == 0)
            return std::nullopt;
        return static_cast<double>(firstPassed) / static_cast<double>(firstAttempts);
    }
};

struct Attempt {
    int attempt = 0;
    QString startedAt;
    QString finishedAt;
    QString station;
    QString operatorName;
    QString verdict;
    std::uint64_t exchanges = 0;
    std::uint64_t good = 0;
    std::optional<double> medianMs;
    std::optional<double> worstMs;
    QString firstDifference;
    QString errorsJson;
    QString description;
    QString location;
    QString port;
    QString driver;
    QString toolVersion;
    QString runId;
};

struct Report {
    QString error; // non-empty: nothing could be read
    std::vector<Day> days;
    std::vector<Attempt> history; // with a serial number, by attempt
};

// The days, oldest first; with `serialNumber`, that module's history too.
Report Read(const DatabaseTarget::Target &target, const std::optional<QString> &serialNumber);

} // namespace ResultReport
