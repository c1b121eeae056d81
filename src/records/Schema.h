#pragma once
// The results table is a contract that people query, so its layout changes
// only by versions: the version is kept in the database (table
// schema_version, one row), and a tool that knows a later version upgrades an
// older database in place, in one transaction, keeping every row. A new
// database is made at version 1 and upgraded like any other, so every
// upgrade runs wherever the tool runs.
//
//   1  the table results, one row per module tested; on the station's
//      SQLite file also upload_queue, what waits for a PostgreSQL server
//   2  results.description_bytes and results.serial_number_bytes: the names
//      exactly as the driver gave them (empty in rows from version 1)

#include "SqlConnection.h"

#include <QString>

namespace Schema {

inline constexpr int CurrentVersion = 2;

struct Version {
    int version = 0; // 0: no results table yet
    QString error;
};
Version Read(SqlConnection &connection);

// Makes the tables or upgrades them to `version`; several processes may do it
// at once. Refuses a database of a later version than this tool knows.
// Returns an empty text or why it failed.
QString Ensure(SqlConnection &connection, int version = CurrentVersion);

} // namespace Schema
