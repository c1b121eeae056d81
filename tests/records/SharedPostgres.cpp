/*
 * Finds a PostgreSQL server that already runs, through the file UMT_TEST_POSTGRES names, and makes
 * a new database on it at each call. The server object is built once per process and shared. A
 * missing server or a failed creation returns early with the error text set, so a caller looks at
 * error before it uses target.
 */
#include "SharedPostgres.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace SharedPostgres {

PostgresServer &Server()
{
    static const std::unique_ptr<PostgresServer> server = [] {
        const QString file = qEnvironmentVariable("UMT_TEST_POSTGRES");
        QFile in(file);
        QString folder;
        if (!file.isEmpty() && in.open(QIODevice::ReadOnly))
            folder = QFile::decodeName(in.readAll());
        return std::make_unique<PostgresServer>(folder);
    }();
    return *server;
}

Database NewDatabase()
{
    static std::atomic<unsigned> next{0};
    Database database;
    PostgresServer &server = Server();
    if (server.Folder().isEmpty()) {
        database.error = "no shared server: UMT_TEST_POSTGRES names no file of the "
                         "postgres_server fixture (run the test through ctest)";
        return database;
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel test programs apart and the counter the calls within one:
    // process 4242's first call in a case Keeps gives t4242_0_keeps. Cutting the case name to 30
    // characters keeps the whole below PostgreSQL's limit of 63 bytes.
    database.name = QStringLiteral("t%1_%2_%3")
                        .arg(::getpid())
                        .arg(next++)
                        .arg(QString::fromLatin1(test != nullptr ? test->name() : "case").left(30))
                        .toLower();
    if (const QString error = server.CreateDatabase(database.name); !error.isEmpty()) {
        database.error = error.toStdString();
        return database;
    }
    database.url = server.SocketUrl(database.name);
    const DatabaseTarget::Parsed parsed = DatabaseTarget::Parse(database.url);
    database.error = parsed.error.toStdString();
    database.target = parsed.target;
    return database;
}

} // namespace SharedPostgres
