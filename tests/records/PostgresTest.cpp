// What only a server has: logins, with the password in the URL or where
// libpq looks for it, and never shown; going away while the station goes on
// testing, and every verdict reaching it once when it is back; several
// programs recording to it at once.

#include "DatabaseTarget.h"
#include "PostgresServer.h"
#include "Recorder.h"
#include "ResultStore.h"
#include "SharedPostgres.h"
#include "SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// For URLs that a test expects to be valid. A parse error fails the test but does not stop it: the
// caller still gets the target that came with the error.
DatabaseTarget::Target Target(const QString &url)
{
    const DatabaseTarget::Parsed parsed = DatabaseTarget::Parse(url);
    EXPECT_EQ(parsed.error, "");
    return parsed.target;
}

// Gives the first column of the first row as a number. If the statement fails or has no row, the
// test is marked as failed and the value, read from no row, converts to 0.
int Count(SqlConnection &connection, const QString &statement)
{
    QSqlQuery query(connection.Database());
    EXPECT_TRUE(query.exec(statement) && query.next()) << statement.toStdString();
    return query.value(0).toInt();
}

// A small passing record with a run id of its own. What is not set here, such as the driver or the
// median, keeps the defaults of ResultRecord, and the finish equals the start.
ResultRecord Record(const QString &serial)
{
    ResultRecord r;
    r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("line-1");
    r.serialNumber = serial;
    r.verdict = Verdict::Pass;
    r.errorsJson = QStringLiteral("[]");
    r.startedAt = QStringLiteral("2025-03-04T10:15:30.125Z");
    r.finishedAt = r.startedAt;
    return r;
}

// Sets an environment variable for as long as it lives.
class Environment {
public:
    // The old value is read while the members are initialised, before the body overwrites it. The
    // name is kept as a pointer and not copied, so it has to outlive the object; the tests pass
    // string literals.
    Environment(const char *name, const QByteArray &value) : name_(name), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    // A null old value means that the variable was not set, so it is removed again; one that was
    // set gets its value back. Nested objects for one variable unwind in reverse order, so the
    // inner one restores what the outer one had set.
    ~Environment() { old_.isNull() ? qunsetenv(name_) : qputenv(name_, old_); }
    // A copy would restore the variable a second time, at the end of its own life, over whatever
    // had been set by then.
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

private:
    const char *name_;
    QByteArray old_;
};

// Each block tries one source of the password on a connection of its own. The variables set inside
// a block are put back at its closing brace, so a source that let one block in cannot help the
// next.
TEST(Postgres, LogsInWithThePasswordFromTheUrlOrWhereLibpqLooksAndNeverShowsIt)
{
    const SharedPostgres::Database database = SharedPostgres::NewDatabase();
    ASSERT_EQ(database.error, "");
    PostgresServer &server = SharedPostgres::Server();
    const QString password = QString::fromUtf8(PostgresServer::Password);
    const QString withoutPassword = server.SocketUrl(database.name, false);
    // No password of the tests' own around, whatever the caller had.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // libpq takes an empty PGPASSWORD as no password and goes on to the password file, which the
    // fourth block relies on.
    Environment noPassword("PGPASSWORD", QByteArray());
    // Names a file that does not exist in the new folder, so libpq does not fall back to the
    // .pgpass in the user's home.
    Environment noFile("PGPASSFILE", QFile::encodeName(home.filePath("none")));

    {
        SqlConnection connection(Target(database.url));
        EXPECT_TRUE(connection.IsOpen()) << connection.Error().toStdString();
    }
    {
        // Has to be refused: this shows that the server does ask for a password, without which the
        // next two blocks would prove nothing about where libpq found it.
        SqlConnection connection(Target(withoutPassword));
        EXPECT_FALSE(connection.IsOpen());
    }
    {
        Environment variable("PGPASSWORD", password.toUtf8());
        SqlConnection connection(Target(withoutPassword));
        EXPECT_TRUE(connection.IsOpen()) << connection.Error().toStdString();
    }
    {
        // ~/.pgpass: host:port:database:user:password, : and \ escaped.
        const QString file = home.filePath(QStringLiteral("pgpass"));
        QFile pgpass(file);
        ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
        QString escaped = password;
        // Backslashes go first. In the other order a:b would become a\:b and then a\\:b, which
        // libpq reads as an escaped backslash followed by the end of the field.
        escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
            .replace(QStringLiteral(":"), QStringLiteral("\\:"));
        // User and password go in by one call of arg, which replaces both places in a single pass,
        // so a %2 inside the first value would not be taken for a place to fill.
        pgpass.write(QStringLiteral("*:*:*:%1:%2\n")
                         .arg(QString::fromLatin1(PostgresServer::User), escaped)
                         .toUtf8());
        // Closing writes out what QFile still buffers; libpq reads the file by its path in the
        // connection below.
        pgpass.close();
        // libpq ignores a password file that the group or others can access, and a new file gets
        // whatever the umask leaves, so the rights are narrowed before connecting.
        pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Environment variable("PGPASSFILE", QFile::encodeName(file));
        SqlConnection connection(Target(withoutPassword));
        EXPECT_TRUE(connection.IsOpen()) << connection.Error().toStdString();
    }
    {
        const QString wrong = QStringLiteral("wrong-Pa55word");
        QString url = database.url;
        // The password stands percent-encoded in the URL, so that form is what has to be searched
        // for. If nothing were replaced, the right password would log in and the block would test
        // nothing; the assertion on the parsed target catches that.
        url.replace(QString::fromUtf8(QUrl::toPercentEncoding(password)), wrong);
        const DatabaseTarget::Target target = Target(url);
        ASSERT_EQ(target.server.password, wrong);
        const Recorder::Recorded recorded =
            Recorder::Record(Record("A1"), target,
                             QDir(home.path()).filePath(QStringLiteral("station.sqlite")));
        EXPECT_TRUE(recorded.kept); // by the station, for later
        const std::string error = recorded.serverError.toStdString();
        // Checked before the search for the password: it shows that the text really is the
        // server's refusal of this login, and not some other error in which no password could be
        // expected.
        EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
        EXPECT_EQ(error.find("wrong-Pa55word"), std::string::npos) << error;
        EXPECT_EQ(DatabaseTarget::Display(target).indexOf(wrong), -1);
    }
}

// The queue lets a record go only after the server has committed it. A
// record that the server has while the queue still holds it (the station
// went down in between) is uploaded again, and adds nothing.
TEST(Postgres, ARepeatedUploadAddsNothing)
{
    const SharedPostgres::Database database = SharedPostgres::NewDatabase();
    ASSERT_EQ(database.error, "");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString station = home.filePath(QStringLiteral("station.sqlite"));
    // The text by which the queue row made below names its server. The recorder has to know the
    // target by the same text, or it would not find the row and uploadedEarlier would stay 0.
    const QString queue = DatabaseTarget::Display(database.target);

    const ResultRecord first = Record(QStringLiteral("A1"));
    Recorder::Recorded recorded = Recorder::Record(first, database.target, station);
    ASSERT_TRUE(recorded.kept);
    ASSERT_EQ(recorded.serverError, "");
    EXPECT_EQ(recorded.waiting, 0);
    {
        // A target that is just the station's own SQLite file. The first upload left the queue
        // empty, so the row for that run is put back by hand.
        DatabaseTarget::Target local;
        local.sqlitePath = station;
        SqlConnection connection(local);
        QSqlQuery query(connection.Database());
        query.prepare(QStringLiteral("INSERT INTO upload_queue (run_id, target) VALUES (?, ?)"));
        query.addBindValue(first.runId);
        query.addBindValue(queue);
        ASSERT_TRUE(query.exec());
    }
    // The same serial number but a new run id. The queued run is sent again and counts as uploaded
    // although it adds no row, so the new run becomes attempt 2; had the repeat been stored as a
    // row of its own, the new run would be attempt 3 and the table would hold three rows.
    recorded = Recorder::Record(Record(QStringLiteral("A1")), database.target, station);
    EXPECT_EQ(recorded.serverError, "");
    EXPECT_EQ(recorded.uploadedEarlier, 1);
    EXPECT_EQ(recorded.waiting, 0);
    EXPECT_EQ(recorded.attempt, 2);
    SqlConnection server(database.target);
    EXPECT_EQ(Count(server, QStringLiteral("SELECT count(*) FROM results")), 2);
    EXPECT_EQ(Count(server, QStringLiteral("SELECT max(attempt) FROM results")), 2);
}

// --- The programs, as a station runs them ----------------------------------------

struct Finished {
    // Stays -1 for a program that crashed, so a comparison with 0 or with 1 fails for it.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the demo program as a process of its own. The launches of one test share a data folder, and
// so the station's SQLite file and upload queue, which is how a record left by one run is found by
// the next. GoogleTest makes a new fixture for each test, so nothing carries over between tests.
class RecordingPrograms : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test's body, so no program is started
    // with an unusable folder.
    void SetUp() override { ASSERT_TRUE(data.isValid()); }

    // Returns without waiting for the program to end, so that several can run at the same time.
    // The caller owns the process and has to keep it until Wait is done, since destroying a
    // QProcess kills a program that is still running.
    std::unique_ptr<QProcess> Launch(const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform needs no display, so the programs also start on a machine
        // without one.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Moves the program's data folder into the test's own, so the user's results stay
        // untouched and the test knows where to find the station's database.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        // Leaves the password in the URL as the one that logs in, whatever the caller's
        // environment holds.
        environment.remove(QStringLiteral("PGPASSWORD"));
        // The demo's tray of four, all plugged in, for --all.
        environment.insert(QStringLiteral("UMT_DEMO_TRAY"), QStringLiteral("all"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(UMT_DEMO_PROGRAM), arguments);
        return process;
    }

    // Waits up to a minute, then collects what the program said. QProcess keeps reading both
    // streams while it waits, so a program with much to say does not block on a full pipe.
    static Finished Wait(QProcess &process)
    {
        EXPECT_TRUE(process.waitForFinished(60000));
        Finished finished;
        // The exit code has a meaning only after a normal exit; a crash is turned into -1.
        finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        finished.out = process.readAllStandardOutput().toStdString();
        finished.err = process.readAllStandardError().toStdString();
        return finished;
    }

    // The process that Launch returns is a temporary that lives to the end of the full expression,
    // so it is still there while Wait uses it and is gone when the result is returned.
    Finished Run(const QStringList &arguments) const { return Wait(*Launch(arguments)); }

    QTemporaryDir data; // the station's data folder
};

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(RecordingPrograms, SeveralAtOnceRecordEveryVerdictOnceWithItsOwnAttempt)
{
    const SharedPostgres::Database database = SharedPostgres::NewDatabase();
    ASSERT_EQ(database.error, "");
    constexpr int Programs = 6;
    // Every program is started before the first is waited for; waiting inside the launch loop
    // would run them one after another and no two would write at once.
    std::vector<std::unique_ptr<QProcess>> running(Programs);
    for (int i = 0; i < Programs; ++i)
        running[i] = Launch({"--test", "--database", database.url, "--station-name",
                             QStringLiteral("line-%1").arg(i)});
    // Waited for in the order of launch, whichever ends first: the output of one that is already
    // done stays in its QProcess until it is read.
    for (auto &process : running) {
        const Finished run = Wait(*process);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.out, "good 1/1")) << run.out;
        EXPECT_FALSE(Has(run.err, "waiting")) << run.err;
        // The password is nowhere in what the programs say.
        EXPECT_FALSE(Has(run.out + run.err, "pw-Xq7")) << run.err;
    }
    SqlConnection server(database.target);
    // The three counts work together: six rows, six different attempts and a highest attempt of 6
    // leave only 1 to 6 for numbers counted from 1. If two programs took the same number, for
    // example both 3, the distinct count would be 5.
    EXPECT_EQ(Count(server, QStringLiteral("SELECT count(*) FROM results")), Programs);
    EXPECT_EQ(Count(server, QStringLiteral("SELECT count(DISTINCT attempt) FROM results")),
              Programs);
    EXPECT_EQ(Count(server, QStringLiteral("SELECT max(attempt) FROM results")), Programs);
    // Each program was given its own station name, so six names show that no program's row stands
    // in for another's.
    EXPECT_EQ(Count(server, QStringLiteral("SELECT count(DISTINCT station) FROM results")),
              Programs);
}

// A server of this test's own, since it goes away in the middle.
TEST_F(RecordingPrograms, TheServerGoesAwayMidRunAndGetsEveryVerdictOnceWhenBack)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/umt-pg-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    PostgresServer server(folder.path());
    // The order matters: the server needs its files before it can start, and has to be running
    // before a database can be made on it.
    ASSERT_EQ(server.Create(), "");
    ASSERT_EQ(server.Start(), "");
    ASSERT_EQ(server.CreateDatabase(QStringLiteral("line")), "");
    const QString url = server.SocketUrl(QStringLiteral("line"));
    const QStringList test = {"--test", "--database", url};

    // With the server up, the first verdict goes straight there and nothing waits, so the counts
    // after the stop begin at 1.
    Finished run = Run(test);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("waiting"), std::string::npos) << run.err;

    ASSERT_EQ(server.Stop(), "");
    // Each run adds one record to the station's queue: 1, 2, then 3 waiting.
    for (int waiting = 1; waiting <= 3; ++waiting) {
        // A failing module too: its verdict is what waits.
        run = Run(waiting == 2 ? test + QStringList{"--expect=00"} : test);
        // The exit status tells the module's verdict and not how the recording went: with the
        // server away a passing run still ends with 0, and the second run ends with 1 because its
        // module fails.
        EXPECT_EQ(run.status, waiting == 2 ? 1 : 0) << run.err;
        EXPECT_TRUE(Has(run.out, "1: sent 32")) << run.out;
        // The text before the number and the line's end after it are part of the search, so the
        // count has to match whole: 1 would not be found in a line that says 11.
        EXPECT_TRUE(Has(run.err,
                        "; recorded locally; " + std::to_string(waiting) + " waiting for upload\n"))
            << run.err;
        EXPECT_FALSE(Has(run.err, "pw-Xq7")) << run.err;
    }

    // The same server on the same folder, so the row of the first run is still there and the URL
    // still leads to it.
    ASSERT_EQ(server.Start(), "");
    // Sends the three waiting records and its own, which leaves five rows on the server.
    run = Run(test);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "uploaded 3 earlier records to ")) << run.err;
    // A further run finds the queue empty and says nothing of uploads; had the three stayed
    // queued, they would be announced again.
    run = Run(test);
    EXPECT_FALSE(Has(run.err, "uploaded")) << run.err;

    SqlConnection connection(Target(url));
    ASSERT_TRUE(connection.IsOpen()) << connection.Error().toStdString();
    // One run before the stop, three while it was away and two after it: six rows. As many
    // different run ids show that none of the three was stored twice.
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(*) FROM results")), 6);
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(DISTINCT run_id) FROM results")), 6);
    EXPECT_EQ(Count(connection,
                    QStringLiteral("SELECT count(*) FROM results WHERE verdict = 'fail'")),
              1);
    // Numbered as they reached the server, which is the order they were tested in.
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(*) FROM results r WHERE attempt = "
                                               "(SELECT count(*) FROM results s WHERE "
                                               "s.started_at <= r.started_at)")),
              6);
    // The station has them all too, and nothing waits.
    DatabaseTarget::Target station;
    // The path below the data folder that Launch passes as XDG_DATA_HOME.
    station.sqlitePath = data.filePath(QStringLiteral("usb-module-tester/results.sqlite"));
    SqlConnection local(station);
    EXPECT_EQ(Count(local, QStringLiteral("SELECT count(*) FROM results")), 6);
    EXPECT_EQ(Count(local, QStringLiteral("SELECT count(*) FROM upload_queue")), 0);
}

// Searches again from one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// --all's children record at the same time: with the server away each one's
// record waits on the station, which the run says once; with the server back
// the next run's children upload them, which the run says once too, and the
// server has every verdict once.
TEST_F(RecordingPrograms, AllWithTheServerAwayAndBackGetsEveryModuleThereOnce)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/umt-pg-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    PostgresServer server(folder.path());
    ASSERT_EQ(server.Create(), "");
    ASSERT_EQ(server.Start(), "");
    ASSERT_EQ(server.CreateDatabase(QStringLiteral("line")), "");
    const QString url = server.SocketUrl(QStringLiteral("line"));
    const QStringList all = {"--all", "--database", url};
    // Stopped before any program has reached it, so its database is still without tables when the
    // children of the second run arrive, and they have to make the schema while recording at the
    // same time.
    ASSERT_EQ(server.Stop(), "");

    Finished run = Run(all);
    EXPECT_EQ(run.status, 1) << run.err; // two modules of the demo's tray fail
    // Four children fail to reach the server but the message may appear just once, so a count is
    // needed where Has would also accept four.
    EXPECT_EQ(Occurrences(run.err, "; recorded locally; "), 1u) << run.err;
    EXPECT_TRUE(Has(run.err, "; recorded locally; 4 waiting for upload\n")) << run.err;
    EXPECT_FALSE(Has(run.out, "not recorded")) << run.out;

    ASSERT_EQ(server.Start(), "");
    run = Run(all);
    EXPECT_EQ(run.status, 1) << run.err;
    // Whichever children happened to upload the waiting records, the run adds them up to one line
    // with the sum of 4.
    EXPECT_EQ(Occurrences(run.err, "uploaded "), 1u) << run.err;
    EXPECT_TRUE(Has(run.err, "uploaded 4 earlier records to ")) << run.err;
    EXPECT_FALSE(Has(run.err, "waiting")) << run.err;

    SqlConnection connection(Target(url));
    ASSERT_TRUE(connection.IsOpen()) << connection.Error().toStdString();
    // Two runs over a tray of four give eight rows, each with its own run id.
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(*) FROM results")), 8);
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(DISTINCT run_id) FROM results")), 8);
    // Groups the rows by module and keeps the groups that have exactly two rows, numbered 1 and 2.
    // Four such groups account for all eight rows, so no module lost a verdict or got one twice.
    EXPECT_EQ(Count(connection, QStringLiteral("SELECT count(*) FROM (SELECT serial_number FROM"
                                               " results GROUP BY serial_number HAVING"
                                               " min(attempt) = 1 AND max(attempt) = 2"
                                               " AND count(*) = 2) pairs")),
              4);
    DatabaseTarget::Target station;
    station.sqlitePath = data.filePath(QStringLiteral("usb-module-tester/results.sqlite"));
    SqlConnection local(station);
    // The station keeps its own copy of what it uploaded; it is the queue that empties.
    EXPECT_EQ(Count(local, QStringLiteral("SELECT count(*) FROM results")), 8);
    EXPECT_EQ(Count(local, QStringLiteral("SELECT count(*) FROM upload_queue")), 0);
}

} // namespace
