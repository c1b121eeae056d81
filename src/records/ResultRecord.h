#pragma once
// One row of the results table: what one module's test came to, with the
// run's context, as the database keeps it. Made once, when the test is over,
// and then only copied: to the station's database, and from there to the
// shared one.

#include "TestOutcome.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Who tested, with what, where: the same for every module of a run.
struct RunContext {
    QString station;      // --station, or the host name
    QString operatorName; // --operator, may be empty
    QString toolVersion;
    QString driver; // the driver's name, as --version shows it
};

struct ResultRecord {
    QString runId; // a random UUID, without braces: the row's identity everywhere

    QString station;
    QString operatorName;
    QString toolVersion;
    QString driver;

    // Names as text, as the tool shows them; the bytes exactly as the driver
    // gave them (a name that its code cannot spell shows a replacement sign in
    // the text, and only the bytes say what it was).
    QString description;
    QString serialNumber;
    QByteArray descriptionBytes;
    QByteArray serialNumberBytes;
    QString location;
    QString port;

    Verdict verdict = Verdict::Error;
    std::uint64_t exchanges = 0; // run
    std::uint64_t good = 0;
    std::optional<double> medianMs;
    std::optional<double> worstMs;
    QString firstDifference; // empty when every exchange was good
    QString errorsJson;      // [{"text": ..., "reason": ... or null}, ...]

    // UTC, ISO 8601 with milliseconds: 2025-12-24T09:30:00.125Z.
    QString startedAt;
    QString finishedAt;
};

// The record of `outcome`, with a new run_id. Names are made text through
// the current driver's code (DeviceNames), so call it while the driver that
// tested the module is still in use.
ResultRecord MakeRecord(const TestOutcome &outcome, const RunContext &context);

// The form that started_at and finished_at take.
QString UtcTimeText(std::chrono::system_clock::time_point time);
