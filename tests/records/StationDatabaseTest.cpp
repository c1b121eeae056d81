// The station's own SQLite file: where it is by default, how it is opened for
// several writers, and what a folder that cannot take it gives.

#include "DatabaseTarget.h"
#include "Recorder.h"
#include "ResultStore.h"
#include "Schema.h"
#include "SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the same run id and times at every call, so each test that records needs a database of its
// own to count as a first attempt.
ResultRecord Record()
{
    ResultRecord r;
    r.runId = QStringLiteral("0b9c1f0e-8a35-4b6c-9d7e-1f2a3b4c5d6e");
    r.station = QStringLiteral("line-1");
    r.verdict = Verdict::Pass;
    r.errorsJson = QStringLiteral("[]");
    r.startedAt = QStringLiteral("2025-03-04T10:15:30.125Z");
    r.finishedAt = r.startedAt;
    return r;
}

// Sets the path alone: kind stays at Target's default, and the tests here rely on that default
// meaning SQLite.
DatabaseTarget::Target File(const QString &path)
{
    DatabaseTarget::Target target;
    target.sqlitePath = path;
    return target;
}

TEST(StationDatabase, IsInTheUsersDataFolder)
{
    const QString path = DatabaseTarget::DefaultSqlitePath();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/usb-module-tester/results.sqlite")))
        << path.toStdString();
#ifndef _WIN32
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // The path was already asked for above under the old value, so a result cached from the first
    // call would fail here.
    qputenv("XDG_DATA_HOME", "/srv/station-data");
    EXPECT_EQ(DatabaseTarget::DefaultSqlitePath(),
              QStringLiteral("/srv/station-data/usb-module-tester/results.sqlite"));
    qputenv("XDG_DATA_HOME", saved);
#endif
}

TEST(StationDatabase, IsMadeWithItsFolderOnFirstUseAndOpenedForSeveralWriters)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Neither deep nor er exists yet, so recording has to make both levels before SQLite can
    // create the file.
    const QString path = folder.filePath(QStringLiteral("deep/er/results.sqlite"));
    const Recorder::Recorded recorded = Recorder::Record(Record(), File(path), {});
    EXPECT_TRUE(recorded.kept) << recorded.localError.toStdString();
    EXPECT_EQ(recorded.attempt, 1);
    ASSERT_TRUE(QFile::exists(path));

    // A second connection, opened after the recording. SQLite keeps WAL mode in the file, but
    // busy_timeout and synchronous belong to one connection, so this shows that SqlConnection sets
    // those two when it opens and not just when the file is made.
    SqlConnection connection(File(path));
    ASSERT_TRUE(connection.IsOpen());
    QSqlQuery query(connection.Database());
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
    EXPECT_EQ(query.value(0).toString(), "wal");
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next());
    EXPECT_EQ(query.value(0).toInt(), SqlConnection::BusyTimeoutMs);
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    // In WAL mode FULL syncs the log at each commit, while NORMAL can lose the last commits when
    // the power fails.
    EXPECT_EQ(query.value(0).toInt(), 2); // FULL
}

TEST(StationDatabase, AFolderThatCannotBeMadeIsSaidAndNothingIsKept)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A file where the folder should be stops root as well as anybody.
    const QString blocker = folder.filePath(QStringLiteral("data"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = blocker + QStringLiteral("/usb-module-tester/results.sqlite");
    const Recorder::Recorded recorded = Recorder::Record(Record(), File(path), {});
    EXPECT_FALSE(recorded.kept);
    // The message names the folder that could not be made, not the database file in it, and uses
    // the platform's own separators.
    EXPECT_EQ(
        recorded.localError.toStdString(),
        QDir::toNativeSeparators(blocker + QStringLiteral("/usb-module-tester")).toStdString() +
            ": cannot make the folder");
}

TEST(StationDatabase, TheReportMakesNoDatabase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("results.sqlite"));
    // SQLite by itself creates a missing file on opening. With MustExist the connection has to
    // fail before that, which is why the file's absence is checked again at the end.
    SqlConnection connection(File(path), SqlConnection::Creation::MustExist);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(connection.Error().toStdString(),
              QDir::toNativeSeparators(path).toStdString() + ": no results database there");
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
