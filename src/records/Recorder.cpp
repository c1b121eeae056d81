/*
 * Stores a test run's record, either straight in an SQLite file or on a server by way of the
 * station's own SQLite file. For a server, the record is first put in the station's database under
 * a queue name, then everything queued under that name is uploaded and marked as it goes. A server
 * that cannot be reached therefore leaves the record waiting for a later run. Station and server
 * faults go to separate fields of Recorded, so one does not hide the other.
 */
#include "Recorder.h"

#include "ResultStore.h"
#include "Schema.h"
#include "SqlConnection.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace Recorder {

namespace {

using DatabaseTarget::Kind;

// What went wrong in an SQLite file, said with its name (as the connection
// says it already); a server's errors are named by the caller.
QString InFile(const DatabaseTarget::Target &target, const QString &error)
{
    if (error.isEmpty() || target.kind != Kind::SQLite)
        return error;
    return DatabaseTarget::Display(target) + QStringLiteral(": ") + error;
}

// An open connection with a current schema, or why there is none.
std::unique_ptr<SqlConnection> Ready(const DatabaseTarget::Target &target, QString &error)
{
    auto connection = std::make_unique<SqlConnection>(target);
    if (!connection->IsOpen()) {
        error = connection->Error();
        return nullptr;
    }
    error = InFile(target, Schema::Ensure(*connection));
    if (!error.isEmpty())
        return nullptr;
    return connection;
}

// The record is inserted without a queue name, as this file is its final destination. When the
// connection cannot be made ready, only localError is set.
void RecordInSqlite(const ResultRecord &record, const DatabaseTarget::Target &target,
                    Recorded &recorded)
{
    const std::unique_ptr<SqlConnection> connection = Ready(target, recorded.localError);
    if (!connection)
        return;
    const ResultStore::Inserted inserted = ResultStore::Insert(*connection, record);
    recorded.localError = InFile(target, inserted.error);
    recorded.kept = inserted.error.isEmpty();
    recorded.attempt = inserted.attempt;
}

// Everything that waits for the server, oldest first; this run's record is
// the last. Stops at the first failure: the rest waits for the next run.
void Upload(SqlConnection &station, const DatabaseTarget::Target &stationTarget,
            SqlConnection &server, const QString &queueName, const QString &runId,
            Recorded &recorded)
{
    const ResultStore::Waiting waiting = ResultStore::WaitingFor(station, queueName);
    if (!waiting.error.isEmpty()) {
        recorded.localError = InFile(stationTarget, waiting.error);
        return;
    }
    // With two older records waiting, a full pass leaves uploadedEarlier at 2 and attempt at the
    // server's number for this run. If an older one fails, this run's record is not tried and
    // attempt keeps its earlier value.
    for (const ResultRecord &record : waiting.records) {
        const ResultStore::Inserted inserted = ResultStore::Insert(server, record);
        if (!inserted.error.isEmpty()) {
            recorded.serverError = inserted.error;
            return;
        }
        if (record.runId == runId)
            recorded.attempt = inserted.attempt;
        else
            ++recorded.uploadedEarlier;
        // Should this fail, the record is uploaded again next time, which
        // adds nothing.
        if (const QString error = ResultStore::Uploaded(station, record.runId, queueName);
            !error.isEmpty()) {
            // The record just sent stays counted, because the server already has it; only the
            // station's note of that failed.
            recorded.localError = InFile(stationTarget, error);
            return;
        }
    }
}

// The station comes first so that the record is on disk before the server is tried. A station that
// fails does not end the run: the server is still opened and given the record directly.
void RecordForServer(const ResultRecord &record, const DatabaseTarget::Target &target,
                     const QString &stationPath, Recorded &recorded)
{
    const QString queueName = DatabaseTarget::Display(target);
    DatabaseTarget::Target stationTarget;
    stationTarget.kind = Kind::SQLite;
    stationTarget.sqlitePath = stationPath;

    const std::unique_ptr<SqlConnection> station = Ready(stationTarget, recorded.localError);
    bool queued = false;
    if (station) {
        // The station's attempt number is not copied to recorded; for a server target only the
        // server's own number is reported.
        const ResultStore::Inserted inserted = ResultStore::Insert(*station, record, queueName);
        recorded.localError = InFile(stationTarget, inserted.error);
        queued = inserted.error.isEmpty();
        recorded.kept = queued;
    }

    // If this fails, serverError says why, while kept remains true for a record that the station
    // has queued.
    if (const std::unique_ptr<SqlConnection> server = Ready(target, recorded.serverError)) {
        if (queued) {
            Upload(*station, stationTarget, *server, queueName, record.runId, recorded);
        } else {
            // The station cannot keep it: straight to the server, then.
            const ResultStore::Inserted inserted = ResultStore::Insert(*server, record);
            recorded.serverError = inserted.error;
            recorded.kept = recorded.kept || inserted.error.isEmpty();
            recorded.attempt = inserted.attempt;
        }
    }
    // Counted after the upload, so it shows what is still left, this run's record included if it
    // did not get through. A negative count is reported as 0.
    if (station)
        recorded.waiting = std::max(0, ResultStore::CountWaitingFor(*station, queueName));
}

} // namespace

Recorded Record(const ResultRecord &record, const DatabaseTarget::Target &target,
                const QString &stationPath)
{
    Recorded recorded;
    if (target.kind == Kind::SQLite)
        RecordInSqlite(record, target, recorded);
    else
        RecordForServer(record, target, stationPath, recorded);
    return recorded;
}

// Gives 0 when the station has no file yet and -1 when the file is there but cannot be opened. It
// opens the connection itself instead of calling Ready, so asking for the count does not run
// Schema::Ensure on the file.
int CountWaiting(const DatabaseTarget::Target &target, const QString &stationPath)
{
    if (!QFileInfo::exists(stationPath))
        return 0;
    DatabaseTarget::Target stationTarget;
    stationTarget.kind = Kind::SQLite;
    stationTarget.sqlitePath = stationPath;
    SqlConnection station(stationTarget, SqlConnection::Creation::MustExist);
    if (!station.IsOpen())
        return -1;
    return ResultStore::CountWaitingFor(station, DatabaseTarget::Display(target));
}

} // namespace Recorder
