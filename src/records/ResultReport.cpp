/*
 * Reads the daily counts of a results database and, when asked, the history of one serial number.
 * Read opens the target without creating it, checks the schema's version, then runs the query from
 * Days and, with a serial number, the one from History. Both queries hide how the two database
 * systems store times, so the caller gets the same text from either. Columns are fetched by
 * position, so each SELECT list and the loop that reads it must change together.
 */
#include "ResultReport.h"

#include "Schema.h"
#include "SqlConnection.h"

#include <QSqlQuery>
#include <QVariant>

namespace ResultReport {

namespace {

using DatabaseTarget::Kind;

std::optional<double> Optional(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QString Days(Kind kind)
{
    // The day of a start, in UTC: SQLite keeps ISO text, PostgreSQL a time.
    const QString day =
        kind == Kind::SQLite
            ? QStringLiteral("substr(started_at, 1, 10)")
            : QStringLiteral("to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD')");
    // Each sum counts the rows that meet its condition. Take four rows of one station and day: A
    // passes at attempt 1, B fails at attempt 1 and passes at attempt 2, and a module without a
    // serial number passes. They give 4 tested, 3 passed, 1 failed, 2 first attempts and 1 first
    // pass. Modules without a serial number share one run of attempt numbers, so they are left out
    // of the last two sums.
    return QStringLiteral("SELECT station, %1 AS day, count(*),"
                          " sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END),"
                          " sum(CASE WHEN verdict = 'fail' THEN 1 ELSE 0 END),"
                          " sum(CASE WHEN verdict = 'error' THEN 1 ELSE 0 END),"
                          " sum(CASE WHEN attempt = 1 AND serial_number <> '' THEN 1 ELSE 0 END),"
                          " sum(CASE WHEN attempt = 1 AND serial_number <> '' AND verdict = 'pass'"
                          " THEN 1 ELSE 0 END)"
                          " FROM results GROUP BY station, day ORDER BY day, station")
        .arg(day);
}

QString History(Kind kind)
{
    // A template around a column name, filled in once for started_at and once for finished_at.
    // PostgreSQL's times are formatted to the text that SQLite already holds, such as
    // 2025-12-24T09:30:00.125Z.
    const QString time = kind == Kind::SQLite
                             ? QStringLiteral("%1")
                             : QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', "
                                              "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    return QStringLiteral("SELECT attempt, %1, %2, station, operator, verdict, exchanges, good,"
                          " median_ms, worst_ms, first_difference, errors, description, location,"
                          " port, driver, tool_version, run_id"
                          " FROM results WHERE serial_number = ? ORDER BY attempt")
        .arg(time.arg(QStringLiteral("started_at")), time.arg(QStringLiteral("finished_at")));
}

} // namespace

Report Read(const DatabaseTarget::Target &target, const std::optional<QString> &serialNumber)
{
    Report report;
    SqlConnection connection(target, SqlConnection::Creation::MustExist);
    if (!connection.IsOpen()) {
        report.error = connection.Error();
        return report;
    }
    const Schema::Version version = Schema::Read(connection);
    if (!version.error.isEmpty()) {
        report.error = version.error;
        return report;
    }
    // Tested before the queries, which would otherwise fail with the database's own message about
    // a missing table.
    if (version.version == 0) {
        report.error = QStringLiteral("no results table there");
        return report;
    }
    // An older version is accepted as it is: the columns that Days and History name are all there
    // since version 1, so a report needs no upgrade.
    if (version.version > Schema::CurrentVersion) {
        report.error = QStringLiteral("the database's schema is version %1, newer than this "
                                      "tool's %2: report with a newer usb-module-tester")
                           .arg(version.version)
                           .arg(Schema::CurrentVersion);
        return report;
    }

    QSqlQuery query(connection.Database());
    // The rows are read once from first to last, so Qt need not keep those already passed.
    query.setForwardOnly(true);
    if (!query.exec(Days(connection.Kind()))) {
        report.error = SqlConnection::Why(query.lastError());
        return report;
    }
    while (query.next()) {
        Day day;
        day.station = query.value(0).toString();
        day.day = query.value(1).toString();
        day.tested = query.value(2).toULongLong();
        day.passed = query.value(3).toULongLong();
        day.failed = query.value(4).toULongLong();
        day.errors = query.value(5).toULongLong();
        day.firstAttempts = query.value(6).toULongLong();
        day.firstPassed = query.value(7).toULongLong();
        report.days.push_back(day);
    }
    // Tests whether a serial number was given at all, not whether it is empty.
    if (!serialNumber)
        return report;

    query.prepare(History(connection.Kind()));
    query.addBindValue(*serialNumber);
    if (!query.exec()) {
        report.error = SqlConnection::Why(query.lastError());
        return report;
    }
    while (query.next()) {
        Attempt a;
        // Steps through the columns in the order of History's SELECT; a column added there in the
        // middle shifts all that follow.
        int i = 0;
        a.attempt = query.value(i++).toInt();
        a.startedAt = query.value(i++).toString();
        a.finishedAt = query.value(i++).toString();
        a.station = query.value(i++).toString();
        a.operatorName = query.value(i++).toString();
        a.verdict = query.value(i++).toString();
        a.exchanges = query.value(i++).toULongLong();
        a.good = query.value(i++).toULongLong();
        a.medianMs = Optional(query.value(i++));
        a.worstMs = Optional(query.value(i++));
        a.firstDifference = query.value(i++).toString();
        a.errorsJson = query.value(i++).toString();
        a.description = query.value(i++).toString();
        a.location = query.value(i++).toString();
        a.port = query.value(i++).toString();
        a.driver = query.value(i++).toString();
        a.toolVersion = query.value(i++).toString();
        a.runId = query.value(i++).toString();
        report.history.push_back(std::move(a));
    }
    return report;
}

} // namespace ResultReport
