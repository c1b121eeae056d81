#include "PostgresServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

// Debian installs the server's programs by major version.
QString ServerBinaries()
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : found) {
        QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

bool AsRoot() { return ::geteuid() == 0; }

QString Encoded(const QString &text) { return QString::fromUtf8(QUrl::toPercentEncoding(text)); }

} // namespace

PostgresServer::PostgresServer(QString folder, int tcpPort, bool durable)
    : folder_(std::move(folder)), tcpPort_(tcpPort), durable_(durable)
{}

PostgresServer::~PostgresServer()
{
    if (running_)
        Stop();
}

QString PostgresServer::Run(const QString &tool, const QStringList &arguments, int timeoutMs) const
{
    const QString bin = ServerBinaries();
    if (bin.isEmpty())
        return QStringLiteral("no PostgreSQL server under /usr/lib/postgresql "
                              "(scripts/install-deps.sh installs Debian's postgresql)");
    QStringList command{bin + QChar('/') + tool};
    command += arguments;
    QString program = command.takeFirst();
    if (AsRoot()) {
        // The server refuses to run as root; nobody owns its folder instead.
        command.prepend(program);
        command = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups")} +
                  command;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, command);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return tool + QStringLiteral(" did not finish: ") +
               QString::fromLocal8Bit(process.readAll());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return {};
}

QString PostgresServer::Create()
{
    QDir folder(folder_);
    if (folder.exists() && !folder.removeRecursively())
        return folder_ + QStringLiteral(": cannot empty it");
    if (!QDir().mkpath(folder_))
        return folder_ + QStringLiteral(": cannot make it");
    const QString passwordFile = folder_ + QStringLiteral("/password");
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(Password) + '\n') < 0)
        return passwordFile + QStringLiteral(": cannot write it");
    file.close();
    if (AsRoot()) {
        const passwd *nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            return QStringLiteral("no user nobody to run the server as");
        for (const QString &path : {folder_, passwordFile})
            if (::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return path + QStringLiteral(": cannot give it to nobody");
    }
    // No fsync: a test server's data need not outlive a power cut.
    return Run(QStringLiteral("initdb"),
               {QStringLiteral("--pgdata=") + folder_ + QStringLiteral("/data"),
                QStringLiteral("--username=") + QString::fromLatin1(User),
                QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth=scram-sha-256"),
                QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8"),
                QStringLiteral("--no-sync")},
               120000);
}

QString PostgresServer::Start()
{
    const QString listen = tcpPort_ == 0 ? QStringLiteral("''") : QStringLiteral("127.0.0.1");
    QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses=%3 -c max_connections=40")
                          .arg(folder_)
                          .arg(tcpPort_ == 0 ? 5432 : tcpPort_)
                          .arg(listen);
    if (!durable_)
        options += QStringLiteral(" -c fsync=off -c full_page_writes=off");
    QString error = Run(QStringLiteral("pg_ctl"),
                        {QStringLiteral("--pgdata=") + folder_ + QStringLiteral("/data"),
                         QStringLiteral("--log=") + folder_ + QStringLiteral("/server.log"),
                         QStringLiteral("--options=") + options, QStringLiteral("--wait"),
                         QStringLiteral("--timeout=120"), QStringLiteral("start")},
                        150000);
    running_ = error.isEmpty();
    return error;
}

QString PostgresServer::Stop()
{
    running_ = false;
    return Run(QStringLiteral("pg_ctl"),
               {QStringLiteral("--pgdata=") + folder_ + QStringLiteral("/data"),
                QStringLiteral("--mode=fast"), QStringLiteral("--wait"),
                QStringLiteral("--timeout=120"), QStringLiteral("stop")},
               150000);
}

QString PostgresServer::CreateDatabase(const QString &name) const
{
    static std::atomic<unsigned> next{0};
    const QString connectionName = QStringLiteral("postgres-server-%1").arg(next++);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        db.setHostName(folder_);
        db.setPort(tcpPort_ == 0 ? 5432 : tcpPort_);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QString::fromLatin1(User));
        db.setPassword(QString::fromUtf8(Password));
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // A name of the tests' own making, quoted as an identifier.
            if (!query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name)))
                error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    return error;
}

// Put together piece by piece: QString::arg would take the percent signs of
// the encoded parts for places of its own.
QString PostgresServer::SocketUrl(const QString &database, bool withPassword) const
{
    QString url = QStringLiteral("postgresql://") + QString::fromLatin1(User);
    if (withPassword)
        url += QChar(':') + Encoded(QString::fromUtf8(Password));
    return url + QChar('@') + Encoded(folder_) + QChar(':') +
           QString::number(tcpPort_ == 0 ? 5432 : tcpPort_) + QChar('/') + Encoded(database);
}

QString PostgresServer::TcpUrl(const QString &database) const
{
    return QStringLiteral("postgresql://") + QString::fromLatin1(User) + QChar(':') +
           Encoded(QString::fromUtf8(Password)) + QStringLiteral("@127.0.0.1:") +
           QString::number(tcpPort_) + QChar('/') + Encoded(database);
}

int PostgresServer::FreeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}
