/*
 * Splits the text that names a database into a Target, and turns a Target back into text for
 * display. Parse sends text with a PostgreSQL scheme to ParseUrl and takes other non-empty text as
 * an SQLite path. ParseUrl cuts the URL at its delimiters before decoding the pieces, and returns
 * at the first fault with Parsed::error set. Display leaves out the password and the query
 * options, so targets that differ only in those give the same text.
 */
#include "DatabaseTarget.h"

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace DatabaseTarget {

namespace {

// Call this on a piece already cut out of the URL: decoded earlier, a %40 or %2F inside a password
// would be taken for a delimiter.
QString Decoded(const QString &part)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
}

// libpq's keywords are plain words; a value reaches its connection string
// unquoted, so one that could end the keyword's value or start another is
// refused rather than escaped.
bool PlainOption(const QString &key, const QString &value)
{
    static const QRegularExpression keyPattern(QStringLiteral("^[a-z_]+$"));
    static const QRegularExpression valuePattern(QStringLiteral("^[A-Za-z0-9_.,:/+@-]+$"));
    return keyPattern.match(key).hasMatch() && valuePattern.match(value).hasMatch();
}

Parsed ParseUrl(const QString &text, qsizetype schemeEnd)
{
    Parsed parsed;
    parsed.target.kind = Kind::PostgreSql;
    PostgreSql &server = parsed.target.server;
    const QString usage = QStringLiteral(" (postgresql://[user[:password]@]host[:port]/dbname)");

    // The query goes first, so that a slash in an option's value cannot be mistaken for the start
    // of the database name.
    QString rest = text.mid(schemeEnd);
    const qsizetype queryStart = rest.indexOf(QChar('?'));
    const QString query = queryStart < 0 ? QString() : rest.mid(queryStart + 1);
    if (queryStart >= 0)
        rest.truncate(queryStart);
    const qsizetype pathStart = rest.indexOf(QChar('/'));
    if (pathStart < 0 || pathStart + 1 == rest.size()) {
        parsed.error = QStringLiteral("the URL names no database") + usage;
        return parsed;
    }
    server.database = Decoded(rest.mid(pathStart + 1));
    QString authority = rest.left(pathStart);

    // The last @ ends the user part while the first colon in it ends the name, so "ann:p@s:1@db"
    // gives user "ann", password "p@s:1" and host "db".
    const qsizetype at = authority.lastIndexOf(QChar('@'));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(QChar(':'));
        server.user = Decoded(colon < 0 ? userInfo : userInfo.left(colon));
        if (colon >= 0)
            server.password = Decoded(userInfo.mid(colon + 1));
    }

    QString portText;
    // An IPv6 address has colons of its own, so the brackets decide where the host ends. For
    // "[::1]:5432" close is 4, the host is the 3 characters "::1", and the rest ":5432" leaves
    // "5432" as the port.
    if (authority.startsWith(QChar('['))) { // [::1]:5432
        const qsizetype close = authority.indexOf(QChar(']'));
        if (close < 0) {
            parsed.error = QStringLiteral("the URL's host has no closing ]") + usage;
            return parsed;
        }
        server.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (after.startsWith(QChar(':')))
            portText = after.mid(1);
        else if (!after.isEmpty()) {
            parsed.error = QStringLiteral("unexpected text after the URL's host") + usage;
            return parsed;
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(QChar(':'));
        // A socket folder has to be written as %2Fvar%2Frun, since a plain slash would already
        // have ended the host.
        server.host = Decoded(colon < 0 ? authority : authority.left(colon));
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (server.host.isEmpty()) {
        parsed.error = QStringLiteral("the URL names no host") + usage;
        return parsed;
    }
    // With no port, or a colon with nothing after it, server.port stays 0, the default.
    if (!portText.isEmpty()) {
        bool ok = false;
        server.port = portText.toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535) {
            parsed.error = QStringLiteral("the URL's port is not a number from 1 to 65535") + usage;
            return parsed;
        }
    }

    for (const QString &pair : query.split(QChar('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QChar('='));
        // Without an equals sign left(-1) yields the whole pair as the key and the value is empty,
        // which PlainOption refuses.
        const QString key = Decoded(pair.left(equals));
        const QString value = equals < 0 ? QString() : Decoded(pair.mid(equals + 1));
        // These two replace what stood before the @, and skip PlainOption because they are kept in
        // their own fields, not among the options.
        if (key == QLatin1String("password")) {
            server.password = value;
        } else if (key == QLatin1String("user")) {
            server.user = value;
        } else if (PlainOption(key, value)) {
            server.options.append(key + QChar('=') + value);
        } else {
            parsed.error = QStringLiteral("the URL's parameter '%1' is not a plain key=value")
                               .arg(key.isEmpty() ? pair.left(equals) : key);
            return parsed;
        }
    }
    return parsed;
}

} // namespace

// The scheme is matched in any letter case. Text with some other scheme is not an error here: it
// becomes an SQLite path like any other.
Parsed Parse(const QString &text)
{
    for (const QString &scheme : {QStringLiteral("postgresql://"), QStringLiteral("postgres://")})
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return ParseUrl(text, scheme.size());
    Parsed parsed;
    if (text.isEmpty()) {
        parsed.error = QStringLiteral("no file named");
        return parsed;
    }
    parsed.target.kind = Kind::SQLite;
    parsed.target.sqlitePath = text;
    return parsed;
}

// Recorder also uses this text as the name of a server's upload queue, so a change to its form
// would no longer match records queued under the old one.
QString Display(const Target &target)
{
    if (target.kind == Kind::SQLite)
        return QDir::toNativeSeparators(target.sqlitePath);
    const PostgreSql &s = target.server;
    QString text = QStringLiteral("postgresql://");
    if (!s.user.isEmpty())
        text += QString::fromUtf8(QUrl::toPercentEncoding(s.user)) + QChar('@');
    text += s.host.contains(QChar(':')) ? QChar('[') + s.host + QChar(']')
                                        : QString::fromUtf8(QUrl::toPercentEncoding(s.host));
    if (s.port != 0)
        text += QChar(':') + QString::number(s.port);
    return text + QChar('/') + QString::fromUtf8(QUrl::toPercentEncoding(s.database));
}

// Only puts the path together; neither the folder nor the file is created here.
QString DefaultSqlitePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("usb-module-tester/results.sqlite"));
}

} // namespace DatabaseTarget
