/*
 * Writes test records as rows of the results table, numbers the attempts of each serial number,
 * and keeps the queue of records that wait for a server. Insert does its work in one transaction:
 * lock, next attempt number, row, queue entry, commit. For an upload, WaitingFor gives the queued
 * records back, Insert adds each to the server's own connection, and Uploaded then takes it out of
 * the station's queue. That order matters: a record unqueued before the server's commit could be
 * lost, while one sent twice is recognised by its run_id.
 */
#include "ResultStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace ResultStore {

namespace {

using DatabaseTarget::Kind;

// Serial numbers take turns for their attempt numbers on a shared server:
// one lock per serial number (its hash under this tool's key), held until
// the row is committed, while other serial numbers go on at the same time.
constexpr int AttemptLockKey = 0x756d7401;

// Shared by the INSERT in Insert and the SELECT in WaitingFor. The 21 names, the 21 placeholders,
// the bound values and the fields read back all follow this order, so a new column has to be added
// in each place.
const char *const Columns =
    "run_id, station, operator, tool_version, driver, description, serial_number, location, port, "
    "verdict, exchanges, good, median_ms, worst_ms, first_difference, errors, attempt, "
    "started_at, finished_at, description_bytes, serial_number_bytes";

// A missing time becomes a NULL that still has the type double, and so stays distinct from a
// measured 0.
QVariant Optional(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

// Qt binds a null text as NULL; a text column here is empty, never NULL.
QVariant Text(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant Bytes(const QByteArray &bytes)
{
    // A name from the driver is never null, only empty.
    return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes);
}

// The reverse of VerdictName for rows read back. The table's CHECK admits three names, so what
// falls through to the end is 'error'.
Verdict VerdictNamed(const QString &name)
{
    if (name == QLatin1String("pass"))
        return Verdict::Pass;
    if (name == QLatin1String("fail"))
        return Verdict::Fail;
    return Verdict::Error;
}

// For a statement that failed inside a transaction. Without the rollback the transaction would
// stay open and keep its locks, and other writers would wait for them.
QString Failed(SqlConnection &connection, const QSqlQuery &query)
{
    QString why = SqlConnection::Why(query.lastError());
    connection.Rollback();
    return why;
}

} // namespace

Inserted Insert(SqlConnection &connection, const ResultRecord &record, const QString &queueFor)
{
    Inserted inserted;
    // No rollback here, as no transaction was opened. On SQLite, Begin already takes the write
    // lock, before the attempt number is read.
    if (inserted.error = connection.Begin(); !inserted.error.isEmpty())
        return inserted;
    QSqlQuery query(connection.Database());
    if (connection.Kind() == Kind::PostgreSql) {
        // The server frees this lock by itself at commit or rollback. Two serial numbers with the
        // same hash merely wait for each other. The lock is a statement of its own ahead of the
        // SELECT, so that the SELECT sees the row which the previous holder committed.
        query.prepare(
            QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext(?))").arg(AttemptLockKey));
        query.addBindValue(record.serialNumber);
        if (!query.exec()) {
            inserted.error = Failed(connection, query);
            return inserted;
        }
    }
    // The write lock (SQLite) or the serial number's lock (PostgreSQL) is
    // held, so no other writer can take this number before the commit.
    query.prepare(QStringLiteral(
        "SELECT coalesce(max(attempt), 0) + 1 FROM results WHERE serial_number = ?"));
    // With attempts 1 to 3 stored this gives 4; with none, max is NULL, coalesce makes it 0, and
    // the result is 1.
    query.addBindValue(record.serialNumber);
    if (!query.exec() || !query.next()) {
        inserted.error = Failed(connection, query);
        return inserted;
    }
    inserted.attempt = query.value(0).toInt();
    query.finish();

    // The conflict clause names run_id alone, so a clash on (serial_number, attempt) is still
    // reported as an error and not passed over.
    query.prepare(QStringLiteral("INSERT INTO results (%1) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                 "ON CONFLICT (run_id) DO NOTHING")
                      .arg(QLatin1String(Columns)));
    // Bound by position, in the order of Columns. The two counts are cast because the columns hold
    // signed 64-bit integers.
    for (const QVariant &value : {
             Text(record.runId),
             Text(record.station),
             Text(record.operatorName),
             Text(record.toolVersion),
             Text(record.driver),
             Text(record.description),
             Text(record.serialNumber),
             Text(record.location),
             Text(record.port),
             QVariant(QString::fromLatin1(VerdictName(record.verdict))),
             QVariant(static_cast<qlonglong>(record.exchanges)),
             QVariant(static_cast<qlonglong>(record.good)),
             Optional(record.medianMs),
             Optional(record.worstMs),
             Text(record.firstDifference),
             Text(record.errorsJson),
             QVariant(inserted.attempt),
             Text(record.startedAt),
             Text(record.finishedAt),
             Bytes(record.descriptionBytes),
             Bytes(record.serialNumberBytes),
         })
        query.addBindValue(value);
    if (!query.exec()) {
        inserted.error = Failed(connection, query);
        return inserted;
    }
    // A run_id that is there already makes the INSERT succeed with 0 rows affected.
    inserted.added = query.numRowsAffected() == 1;

    // The queue entry refers to the results row, so it comes second, and the shared transaction
    // means that neither is kept without the other. A record that was there before is not queued
    // again.
    if (!queueFor.isEmpty() && inserted.added) {
        query.prepare(QStringLiteral("INSERT INTO upload_queue (run_id, target) VALUES (?, ?)"));
        query.addBindValue(record.runId);
        query.addBindValue(queueFor);
        if (!query.exec()) {
            inserted.error = Failed(connection, query);
            return inserted;
        }
    }
    query.finish();
    // A failed commit can leave the transaction open, hence the rollback. The attempt number is
    // already filled in by then, so a caller has to look at the error first.
    if (inserted.error = connection.Commit(); !inserted.error.isEmpty())
        connection.Rollback();
    return inserted;
}

// For the station's SQLite file: upload_queue and rowid do not exist on the server. The records
// are all copied out before it returns, so the caller can remove queue entries while it goes
// through them. Uploading in this order keeps a serial number's attempts in sequence: local
// attempts 2 and 3 become 5 and 6 on a server that has 4.
Waiting WaitingFor(SqlConnection &connection, const QString &target)
{
    Waiting waiting;
    QSqlQuery query(connection.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM results JOIN upload_queue USING (run_id) "
                                 "WHERE target = ? ORDER BY results.rowid")
                      .arg(QLatin1String(Columns)));
    query.addBindValue(target);
    if (!query.exec()) {
        waiting.error = SqlConnection::Why(query.lastError());
        return waiting;
    }
    while (query.next()) {
        ResultRecord r;
        int i = 0;
        r.runId = query.value(i++).toString();
        r.station = query.value(i++).toString();
        r.operatorName = query.value(i++).toString();
        r.toolVersion = query.value(i++).toString();
        r.driver = query.value(i++).toString();
        r.description = query.value(i++).toString();
        r.serialNumber = query.value(i++).toString();
        r.location = query.value(i++).toString();
        r.port = query.value(i++).toString();
        r.verdict = VerdictNamed(query.value(i++).toString());
        r.exchanges = query.value(i++).toULongLong();
        r.good = query.value(i++).toULongLong();
        // Takes the two time columns in turn; a NULL leaves the field without a value.
        for (std::optional<double> *ms : {&r.medianMs, &r.worstMs}) {
            const QVariant value = query.value(i++);
            if (!value.isNull())
                *ms = value.toDouble();
        }
        r.firstDifference = query.value(i++).toString();
        r.errorsJson = query.value(i++).toString();
        ++i; // the attempt is this database's, not the target's
        r.startedAt = query.value(i++).toString();
        r.finishedAt = query.value(i++).toString();
        // Rows from before these columns existed hold NULL here. It is read as empty bytes, and
        // Insert writes it on as an empty value.
        r.descriptionBytes = query.value(i++).toByteArray();
        r.serialNumberBytes = query.value(i++).toByteArray();
        waiting.records.push_back(std::move(r));
    }
    return waiting;
}

int CountWaitingFor(SqlConnection &connection, const QString &target)
{
    QSqlQuery query(connection.Database());
    query.prepare(QStringLiteral("SELECT count(*) FROM upload_queue WHERE target = ?"));
    query.addBindValue(target);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Call it once Insert on the target's connection has returned without an error, and outside a
// transaction, since SQLite refuses to change synchronous inside one. An entry that is already
// gone is no error: the DELETE just finds no row.
QString Uploaded(SqlConnection &connection, const QString &runId, const QString &target)
{
    // The one write that may be lost in a power cut: the record would only
    // be uploaded again, which adds nothing. So it waits for no disk.
    const bool sqlite = connection.Kind() == Kind::SQLite;
    if (sqlite)
        connection.Run(QStringLiteral("PRAGMA synchronous=NORMAL"));
    QSqlQuery query(connection.Database());
    query.prepare(QStringLiteral("DELETE FROM upload_queue WHERE run_id = ? AND target = ?"));
    query.addBindValue(runId);
    query.addBindValue(target);
    // The error is kept, not returned at once, so that the connection goes back to FULL after a
    // failure too; later inserts rely on it.
    QString error = query.exec() ? QString() : SqlConnection::Why(query.lastError());
    if (sqlite)
        connection.Run(QStringLiteral("PRAGMA synchronous=FULL"));
    return error;
}

} // namespace ResultStore
