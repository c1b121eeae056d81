#pragma once
// One open connection to a results database, through Qt SQL (QSQLITE or
// QPSQL), given back when it goes. Set up for several writers at once: an
// SQLite file in WAL mode, where a writer waits for another up to a busy
// time-out; a PostgreSQL server that answers within a connect time-out.

#include "DatabaseTarget.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

class SqlConnection {
public:
    // How an SQLite file is opened: made, with its folder, on first use, or
    // only when it is there already (the report reads and makes nothing).
    enum class Creation { MakeIfMissing, MustExist };

    explicit SqlConnection(const DatabaseTarget::Target &target,
                           Creation creation = Creation::MakeIfMissing);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;
    SqlConnection(SqlConnection &&) = delete;
    SqlConnection &operator=(SqlConnection &&) = delete;

    bool IsOpen() const { return error_.isEmpty(); }
    // Why it is not open: a sentence without the password.
    const QString &Error() const { return error_; }
    DatabaseTarget::Kind Kind() const { return kind_; }
    QSqlDatabase &Database() { return database_; }

    // How long a writer waits for another one's transaction, and for a
    // server to answer; generous, reached only when something is wrong.
    static constexpr int BusyTimeoutMs = 15000;

    // A write transaction: on SQLite it takes the write lock at once
    // (BEGIN IMMEDIATE), so that what it reads stays true until it commits.
    // Each returns an empty text or why it failed.
    QString Begin();
    QString Commit();
    void Rollback();
    // One statement without values.
    QString Run(const QString &statement);
    // Why this kind of database cannot be reached at all (Qt's driver for it
    // is not there), or an empty text.
    static QString MissingDriver(DatabaseTarget::Kind kind);
    // Why a query failed, as one line.
    static QString Why(const QSqlError &error);
    static constexpr int ConnectTimeoutSeconds = 5;

private:
    bool OpenSqlite(const QString &path, Creation creation);
    bool OpenPostgreSql(const DatabaseTarget::PostgreSql &server);
    QString UseWriteAheadLog();

    DatabaseTarget::Kind kind_;
    QString name_;
    QSqlDatabase database_;
    QString error_;
};
