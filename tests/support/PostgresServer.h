#pragma once
// A PostgreSQL server of the tests' own (Debian's postgresql): a new cluster
// in a folder of its own, listening on a Unix socket in that folder (and on
// loopback, when asked), with password logins for one user. The server may
// not run as root, so under root (as CI runs) it runs as nobody. Anything
// that goes wrong is said, never skipped.

#include <QString>

class PostgresServer {
public:
    static constexpr const char *User = "tester";
    static constexpr const char *Password = "pw-Xq7;'\"@/: ok";

    // `folder`: made if missing, emptied otherwise. `tcpPort`: 0 for the
    // socket alone, else also 127.0.0.1 on that port. A test server skips
    // fsync; a durable one (the benchmark's) keeps each commit as a real
    // one does.
    explicit PostgresServer(QString folder, int tcpPort = 0, bool durable = false);
    ~PostgresServer(); // stops it
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;
    PostgresServer(PostgresServer &&) = delete;
    PostgresServer &operator=(PostgresServer &&) = delete;

    // Each returns an empty text or what went wrong.
    QString Create(); // initdb
    QString Start();  // and waits until it takes connections
    QString Stop();   // and waits until it has gone
    QString CreateDatabase(const QString &name) const;

    // Leaves the server running when this goes (for a server that others stop).
    void LeaveRunning() { running_ = false; }

    const QString &Folder() const { return folder_; }
    int TcpPort() const { return tcpPort_; }
    // postgresql://tester[:password]@<socket folder, encoded>/<database>
    QString SocketUrl(const QString &database, bool withPassword = true) const;
    // postgresql://tester:password@127.0.0.1:port/<database>
    QString TcpUrl(const QString &database) const;

    // A free port on 127.0.0.1 at the time of asking.
    static int FreeTcpPort();

private:
    QString Run(const QString &tool, const QStringList &arguments, int timeoutMs) const;

    QString folder_;
    int tcpPort_;
    bool durable_;
    bool running_ = false;
};
