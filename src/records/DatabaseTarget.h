#pragma once
// Where records go: an SQLite file, or a PostgreSQL database named by a URL,
// postgresql://[user[:password]@]host[:port]/dbname[?key=value&...]. The
// password is kept for the connection only: what is ever shown of a target,
// and what names it in the upload queue, is its text without the password.

#include <QString>
#include <QStringList>

namespace DatabaseTarget {

enum class Kind { SQLite, PostgreSql };

struct PostgreSql {
    QString user;     // empty: libpq's default (PGUSER, the login name)
    QString password; // empty: libpq's own ways (PGPASSWORD, ~/.pgpass)
    QString host;     // a name, an address, or a folder with the server's socket
    int port = 0;     // 0: libpq's default
    QString database;
    // libpq's connection keywords from the URL's query, "key=value" each.
    QStringList options;
};

struct Target {
    Kind kind = Kind::SQLite;
    QString sqlitePath;
    PostgreSql server;
};

struct Parsed {
    Target target;
    QString error; // non-empty: the text names no database
};

// A postgresql:// or postgres:// URL (host, user, password and database
// percent-decoded, as libpq reads them), or else the path of an SQLite file.
Parsed Parse(const QString &text);

// How messages name the target: the path, or the URL without its password
// and query.
QString Display(const Target &target);

// The station's own database: results.sqlite in the user's data folder
// ($XDG_DATA_HOME or ~/.local/share on Linux, the local application-data
// folder on Windows), under usb-module-tester/.
QString DefaultSqlitePath();

} // namespace DatabaseTarget
