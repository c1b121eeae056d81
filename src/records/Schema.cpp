/*
 * Finds out which version of the tables a database has, and creates or upgrades them step by step.
 * Ensure is the entry for writers: it reads the version, refuses one that is too new, and calls
 * Apply if steps are missing. Apply takes a lock, reads the version again and runs the statements
 * that Upgrade lists for each step, all in one transaction. Read changes nothing, so it also
 * serves callers that must leave the database as it is.
 */
#include "Schema.h"

#include <QSqlQuery>
#include <QStringList>

namespace Schema {

namespace {

using DatabaseTarget::Kind;

// The one row of schema_version and the making of every version, in both
// dialects. Types are each system's own: text and REAL on SQLite, where
// times are ISO 8601 text; uuid, timestamptz and jsonb on PostgreSQL.
QStringList VersionOne(Kind kind)
{
    const bool sqlite = kind == Kind::SQLite;
    const QString id = sqlite ? QStringLiteral("TEXT NOT NULL PRIMARY KEY")
                              : QStringLiteral("uuid NOT NULL PRIMARY KEY");
    const QString count = sqlite ? QStringLiteral("INTEGER") : QStringLiteral("bigint");
    const QString real = sqlite ? QStringLiteral("REAL") : QStringLiteral("double precision");
    const QString json = sqlite ? QStringLiteral("TEXT") : QStringLiteral("jsonb");
    const QString time = sqlite ? QStringLiteral("TEXT") : QStringLiteral("timestamptz");
    // A database that is past version 1 does not run these statements again, so an edit here would
    // reach new databases alone; a change of layout belongs in a later version. UNIQUE
    // (serial_number, attempt) backs up the numbering done at insert: two rows cannot share a
    // number even if the locking were bypassed.
    QStringList statements = {
        QStringLiteral("CREATE TABLE schema_version (version integer NOT NULL)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
        QStringLiteral("CREATE TABLE results ("
                       " run_id %1,"
                       " station text NOT NULL,"
                       " operator text NOT NULL,"
                       " tool_version text NOT NULL,"
                       " driver text NOT NULL,"
                       " description text NOT NULL,"
                       " serial_number text NOT NULL,"
                       " location text NOT NULL,"
                       " port text NOT NULL,"
                       " verdict text NOT NULL CHECK (verdict IN ('pass', 'fail', 'error')),"
                       " exchanges %2 NOT NULL,"
                       " good %2 NOT NULL,"
                       " median_ms %3,"
                       " worst_ms %3,"
                       " first_difference text NOT NULL,"
                       " errors %4 NOT NULL,"
                       " attempt integer NOT NULL,"
                       " started_at %5 NOT NULL,"
                       " finished_at %5 NOT NULL,"
                       " UNIQUE (serial_number, attempt))")
            .arg(id, count, real, json, time),
        QStringLiteral("CREATE INDEX results_by_start ON results (started_at)"),
    };
    // The primary key lets one record wait for several targets, but once for each. SqlConnection
    // turns foreign keys on, so a queue entry needs its results row to exist first.
    if (sqlite)
        statements.append(QStringLiteral("CREATE TABLE upload_queue ("
                                         " run_id text NOT NULL REFERENCES results (run_id),"
                                         " target text NOT NULL,"
                                         " PRIMARY KEY (run_id, target))"));
    return statements;
}

// The new columns allow NULL because the rows already stored have no value for them; NOT NULL
// without a default would be refused there.
QStringList VersionTwo(Kind kind)
{
    const QString bytes = kind == Kind::SQLite ? QStringLiteral("BLOB") : QStringLiteral("bytea");
    return {
        QStringLiteral("ALTER TABLE results ADD COLUMN description_bytes %1").arg(bytes),
        QStringLiteral("ALTER TABLE results ADD COLUMN serial_number_bytes %1").arg(bytes),
    };
}

// Gives the statements that lead from version `to` - 1 to `to`. Whatever is not 1 gets version 2's
// statements, so a third version needs its own case here as well as a higher CurrentVersion.
QStringList Upgrade(Kind kind, int to)
{
    QStringList statements = to == 1 ? VersionOne(kind) : VersionTwo(kind);
    // Version 1 inserts the version's row itself; later steps update that same row, so the table
    // keeps one.
    if (to > 1)
        statements.append(QStringLiteral("UPDATE schema_version SET version = %1").arg(to));
    return statements;
}

// Several first writers of one server may come at once; PostgreSQL's DDL is
// transactional, and this lock makes them take turns (SQLite's write lock
// does the same there).
constexpr int SchemaLockKey = 0x756d7400; // "umt\0"

QString Apply(SqlConnection &connection, int wanted)
{
    if (QString error = connection.Begin(); !error.isEmpty())
        return error;
    if (connection.Kind() == Kind::PostgreSql) {
        if (QString error = connection.Run(
                QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey));
            !error.isEmpty()) {
            connection.Rollback();
            return error;
        }
    }
    // Read again inside the transaction: another process may have done it.
    const Version now = Read(connection);
    QString error = now.error;
    // A new database with `wanted` 2 goes through both steps: the tables at 1, then the two
    // columns and the new number at 2. If another process got there first, the loop has nothing to
    // do and an empty transaction is committed. The break leaves one step's statements, and the
    // outer condition then ends the steps.
    for (int to = now.version + 1; error.isEmpty() && to <= wanted; ++to)
        for (const QString &statement : Upgrade(connection.Kind(), to))
            if (error = connection.Run(statement); !error.isEmpty())
                break;
    // One commit covers all steps, so a failure at version 2 also undoes version 1 made in the
    // same call.
    if (error.isEmpty())
        error = connection.Commit();
    if (!error.isEmpty())
        connection.Rollback();
    return error;
}

} // namespace

// Looks in the catalogue before it touches the table. Selecting from a missing table would be an
// error, and inside Apply's transaction PostgreSQL would then reject the statements that follow.
Version Read(SqlConnection &connection)
{
    Version result;
    QSqlQuery query(connection.Database());
    // On PostgreSQL only schemas on the search path count, so a table of the same name elsewhere
    // in the database is not taken for this one.
    const QString exists = connection.Kind() == Kind::SQLite
                               ? QStringLiteral("SELECT count(*) FROM sqlite_master "
                                                "WHERE type = 'table' AND name = 'schema_version'")
                               : QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables "
                                                "WHERE tablename = 'schema_version' "
                                                "AND schemaname = ANY (current_schemas(false))");
    if (!query.exec(exists) || !query.next()) {
        result.error = SqlConnection::Why(query.lastError());
        return result;
    }
    // No table means version 0 with an empty error, which Ensure treats as a database still to be
    // made.
    if (query.value(0).toInt() == 0)
        return result;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM schema_version")) || !query.next()) {
        result.error = SqlConnection::Why(query.lastError());
        return result;
    }
    result.version = query.value(0).toInt();
    return result;
}

QString Ensure(SqlConnection &connection, int version)
{
    // This first look takes no write lock, so connections to a database that is up to date do not
    // queue behind each other.
    const Version now = Read(connection);
    if (!now.error.isEmpty())
        return now.error;
    // Measured against the newest version known here, not the one asked for: version 3 is refused
    // by a tool that knows 2.
    if (now.version > CurrentVersion)
        return QStringLiteral("the database's schema is version %1, newer than this tool's %2: "
                              "record with a newer usb-module-tester")
            .arg(now.version)
            .arg(CurrentVersion);
    // A database may be ahead of the request: asked for 1, one at version 2 is left alone, as
    // there is no way down.
    if (now.version >= version)
        return {};
    return Apply(connection, version);
}

} // namespace Schema
