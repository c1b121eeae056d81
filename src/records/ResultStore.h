#pragma once
// The rows of the results table and the station's upload queue: every write
// is one transaction, committed before it returns, so that a row is either in
// the database whole or not at all, whatever else writes to it at the time.

#include "ResultRecord.h"
#include "SqlConnection.h"

#include <QString>

#include <vector>

namespace ResultStore {

struct Inserted {
    QString error;     // empty: committed
    int attempt = 0;   // the row's attempt in this database
    bool added = true; // false: a row with its run_id was there already
};

// Adds the record as the next attempt of its serial number in this database
// (1 for the first). A record whose run_id is there already is left as it
// is, so an upload that is repeated adds nothing. With `queueFor` (SQLite
// only), the record also waits in the same transaction for an upload there.
// The connection's schema must be current (Schema::Ensure).
Inserted Insert(SqlConnection &connection, const ResultRecord &record,
                const QString &queueFor = {});

// What waits for an upload to `target`, oldest first.
struct Waiting {
    std::vector<ResultRecord> records;
    QString error;
};
Waiting WaitingFor(SqlConnection &connection, const QString &target);
// How many wait; -1 if that cannot be read.
int CountWaitingFor(SqlConnection &connection, const QString &target);
// The record is at `target` now.
QString Uploaded(SqlConnection &connection, const QString &runId, const QString &target);

} // namespace ResultStore
