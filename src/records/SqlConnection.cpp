#include "SqlConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

QString UniqueName()
{
    static std::atomic<unsigned> next{0};
    return QStringLiteral("umt-records-%1").arg(next++);
}

// Qt's SQL drivers are plugins. The packages put them beside the program
// (sqldrivers\), where Qt looks only once the program has an application
// object, and the command line has none: it is told here. Elsewhere Qt's own
// plugin folder has them.
void FindDriversBesideTheProgram()
{
#ifdef _WIN32
    static const bool told = [] {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            QCoreApplication::addLibraryPath(
                QFileInfo(QString::fromWCharArray(path, static_cast<qsizetype>(length)))
                    .absolutePath());
        return true;
    }();
    (void)told;
#endif
}

// SQLITE_BUSY (5) and its extended codes (5 + 256 n).
bool IsBusy(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 5;
}

} // namespace

QString SqlConnection::Why(const QSqlError &error)
{
    // libpq's messages run over several lines; a message here is one.
    QString text = error.databaseText().simplified();
    if (text.isEmpty())
        text = error.driverText().simplified();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QString SqlConnection::MissingDriver(DatabaseTarget::Kind kind)
{
    FindDriversBesideTheProgram();
    if (kind == DatabaseTarget::Kind::SQLite) {
        if (QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return {};
        return QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed "
                              "(Debian: libqt6sql6-sqlite)");
    }
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {};
#ifdef _WIN32
    // No PostgreSQL client library is built for Windows.
    return QStringLiteral("this build has no PostgreSQL driver: on Windows the tool records "
                          "to SQLite files only (see the README, section Windows)");
#else
    return QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed "
                          "(Debian: libqt6sql6-psql)");
#endif
}

SqlConnection::SqlConnection(const DatabaseTarget::Target &target, Creation creation)
    : kind_(target.kind), name_(UniqueName())
{
    if (target.kind == DatabaseTarget::Kind::SQLite)
        OpenSqlite(target.sqlitePath, creation);
    else
        OpenPostgreSql(target.server);
}

SqlConnection::~SqlConnection()
{
    if (database_.isValid())
        database_.close();
    // Qt keeps the connection until the last handle on it is gone.
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

bool SqlConnection::OpenSqlite(const QString &path, Creation creation)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (QString missing = MissingDriver(DatabaseTarget::Kind::SQLite); !missing.isEmpty()) {
        error_ = shown + QStringLiteral(": ") + missing;
        return false;
    }
    const QFileInfo file(path);
    if (creation == Creation::MustExist && !file.exists()) {
        error_ = shown + QStringLiteral(": no results database there");
        return false;
    }
    if (!QDir().mkpath(file.absolutePath())) {
        error_ = QDir::toNativeSeparators(file.absolutePath()) +
                 QStringLiteral(": cannot make the folder");
        return false;
    }
    database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    database_.setDatabaseName(path);
    database_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!database_.open()) {
        error_ = shown + QStringLiteral(": ") + Why(database_.lastError());
        return false;
    }
    if (QString error = UseWriteAheadLog(); !error.isEmpty()) {
        error_ = shown + QStringLiteral(": ") + error;
        return false;
    }
    // FULL keeps every commit through a power cut.
    QSqlQuery query(database_);
    for (const char *pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
        if (!query.exec(QString::fromLatin1(pragma))) {
            error_ = shown + QStringLiteral(": ") + Why(query.lastError());
            return false;
        }
    }
    return true;
}

// Readers never wait for a writer and writers wait for each other in turn.
// The file keeps the mode once set; setting it takes the file for itself a
// moment, which SQLite does not wait for as it waits for a writer, so the
// first processes on a new file take turns here.
QString SqlConnection::UseWriteAheadLog()
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
    QSqlQuery query(database_);
    for (;;) {
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next() &&
            query.value(0).toString() == QLatin1String("wal"))
            return {};
        QString why = query.isActive() ? QStringLiteral("cannot use a write-ahead log here")
                                       : Why(query.lastError());
        if (!IsBusy(query.lastError()) || std::chrono::steady_clock::now() > deadline)
            return why;
        query.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SqlConnection::OpenPostgreSql(const DatabaseTarget::PostgreSql &server)
{
    if (QString missing = MissingDriver(DatabaseTarget::Kind::PostgreSql); !missing.isEmpty()) {
        error_ = missing;
        return false;
    }
    database_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    database_.setHostName(server.host);
    if (server.port != 0)
        database_.setPort(server.port);
    database_.setDatabaseName(server.database);
    // Qt passes only what is set: without them libpq takes PGUSER,
    // PGPASSWORD, ~/.pgpass and the rest of its own defaults.
    if (!server.user.isEmpty())
        database_.setUserName(server.user);
    if (!server.password.isEmpty())
        database_.setPassword(server.password);
    QStringList options = server.options;
    if (options.filter(QStringLiteral("connect_timeout=")).isEmpty())
        options.append(QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutSeconds));
    database_.setConnectOptions(options.join(QChar(';')));
    if (!database_.open()) {
        error_ = Why(database_.lastError());
        return false;
    }
    QSqlQuery query(database_);
    // Times go in and out as UTC, whatever the server's own zone.
    if (!query.exec(QStringLiteral("SET TIME ZONE 'UTC'"))) {
        error_ = Why(query.lastError());
        return false;
    }
    return true;
}

QString SqlConnection::Run(const QString &statement)
{
    QSqlQuery query(database_);
    return query.exec(statement) ? QString() : Why(query.lastError());
}

QString SqlConnection::Begin()
{
    return Run(kind_ == DatabaseTarget::Kind::SQLite ? QStringLiteral("BEGIN IMMEDIATE")
                                                     : QStringLiteral("BEGIN"));
}

QString SqlConnection::Commit() { return Run(QStringLiteral("COMMIT")); }

void SqlConnection::Rollback() { Run(QStringLiteral("ROLLBACK")); }
