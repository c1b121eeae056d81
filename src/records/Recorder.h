#pragma once
// Keeps one record, committed before it returns, where the run asked: in an
// SQLite file; or in a PostgreSQL database by way of the station's own SQLite
// file, which keeps the record, and whatever waits from earlier runs, until
// the server has it. The server gets each record once: a record is taken out
// of the queue only after the server has committed it, and one that it has
// already (an upload cut short before the queue heard of it) is left as it is.

#include "DatabaseTarget.h"
#include "ResultRecord.h"

#include <QString>

namespace Recorder {

struct Recorded {
    // Where it failed, each a sentence; both empty when all went as asked.
    QString localError;      // the SQLite file (for a server: the station's)
    QString serverError;     // the PostgreSQL server, or the upload to it
    bool kept = false;       // the record is committed somewhere
    int attempt = 0;         // in the database that was asked for, where known
    int uploadedEarlier = 0; // records of earlier runs that reached the server now
    int waiting = 0;         // records that still wait for it, this one included
};

// `target`: the database asked for; `stationPath`: the station's SQLite
// file, which keeps what a PostgreSQL target has not yet taken.
Recorded Record(const ResultRecord &record, const DatabaseTarget::Target &target,
                const QString &stationPath);

// How many records wait in the station's file for the server `target`;
// 0 where the file is not there yet, -1 where it cannot be read. Makes
// nothing.
int CountWaiting(const DatabaseTarget::Target &target, const QString &stationPath);

} // namespace Recorder
