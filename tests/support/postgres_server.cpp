// The PostgreSQL server that the tests of label postgres share, as a ctest
// fixture: "start FILE" makes a cluster in a new temporary folder, starts it
// and writes the folder to FILE; "stop FILE" stops it and removes it all.
// One server for all of them keeps the start's second off every test.

#include "PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int Fail(const QString &what)
{
    std::fprintf(stderr, "postgres_server: %s\n", what.toLocal8Bit().constData());
    return 1;
}

int Start(const QString &file)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/umt-postgres-XXXXXX"));
    if (!folder.isValid())
        return Fail(QStringLiteral("cannot make a temporary folder"));
    folder.setAutoRemove(false);
    PostgresServer server(folder.path());
    if (const QString error = server.Create(); !error.isEmpty())
        return Fail(error);
    if (const QString error = server.Start(); !error.isEmpty())
        return Fail(error);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QFile::encodeName(folder.path())) < 0) {
        server.Stop();
        return Fail(file + QStringLiteral(": cannot write it"));
    }
    // The server outlives this program: the stop test ends it.
    server.LeaveRunning();
    std::printf("postgres_server: running in %s\n", QFile::encodeName(folder.path()).constData());
    return 0;
}

int Stop(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Fail(file + QStringLiteral(": no server was started"));
    const QString folder = QFile::decodeName(in.readAll());
    in.close();
    int status = 0;
    {
        PostgresServer server(folder);
        if (const QString error = server.Stop(); !error.isEmpty())
            status = Fail(error);
    }
    QDir(folder).removeRecursively();
    QFile::remove(file);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("start"))
        return Start(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String("stop"))
        return Stop(arguments[2]);
    return Fail(QStringLiteral("usage: postgres_server start|stop FILE"));
}
