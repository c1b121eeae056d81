// What every results database does, whichever kind it is: the table people
// query has the contract's columns, an older database is upgraded in place
// keeping its rows, each row is committed whole with the right attempt, also
// with several writers at once, untrusted names go in exactly as given, and
// the report counts what is there.

#include "ResultStore.h"
#include "DatabaseCase.h"
#include "Recorder.h"
#include "ResultReport.h"
#include "Schema.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <algorithm>
#include <set>
#include <thread>

namespace {

using DatabaseTarget::Kind;

// The order counts, since Columns lists them by position. The first 19 are the table of version 1;
// the two columns of bytes stand last because an upgrade adds columns at the end, and a new
// database has to come out in the same order as an upgraded one.
const QStringList ContractColumns = {"run_id",
                                     "station",
                                     "operator",
                                     "tool_version",
                                     "driver",
                                     "description",
                                     "serial_number",
                                     "location",
                                     "port",
                                     "verdict",
                                     "exchanges",
                                     "good",
                                     "median_ms",
                                     "worst_ms",
                                     "first_difference",
                                     "errors",
                                     "attempt",
                                     "started_at",
                                     "finished_at",
                                     "description_bytes",
                                     "serial_number_bytes"};

using ResultStoreCase = DatabaseCase;

TEST_F(ResultStoreCase, ANewDatabaseHasTheContractsTableAtTheCurrentVersion)
{
    const auto connection = Connect();
    // A database without any tables reads as version 0 and not as an error.
    EXPECT_EQ(Schema::Read(*connection).version, 0);
    ASSERT_EQ(Schema::Ensure(*connection), "");
    EXPECT_EQ(Schema::Read(*connection).version, Schema::CurrentVersion);
    EXPECT_EQ(Columns(*connection, QStringLiteral("results")), ContractColumns);
    // Made once: a second look changes nothing.
    ASSERT_EQ(Schema::Ensure(*connection), "");
    // A second Ensure that recorded the version again would leave two rows here.
    EXPECT_EQ(Rows(*connection, QStringLiteral("SELECT version FROM schema_version")).size(), 1u);
}

TEST_F(ResultStoreCase, UpgradesTheFirstVersionInPlaceKeepingEveryRow)
{
    const auto connection = Connect();
    // The second argument stops the schema at that version, which gives an old database to
    // upgrade.
    ASSERT_EQ(Schema::Ensure(*connection, 1), "");
    ASSERT_EQ(Schema::Read(*connection).version, 1);
    EXPECT_EQ(Columns(*connection, QStringLiteral("results")), ContractColumns.mid(0, 19));
    // Rows as version 1 wrote them, one with a failure.
    const QString insert = QStringLiteral(
        "INSERT INTO results (run_id, station, operator, tool_version, driver, description,"
        " serial_number, location, port, verdict, exchanges, good, median_ms, worst_ms,"
        " first_difference, errors, attempt, started_at, finished_at) VALUES"
        " (?, 'line-1', '', '0.0.9', 'simulated module', 'uniwersalny modul usb', 'A1', '', '',"
        " ?, 1, ?, 1.5, 1.5, ?, '[]', ?, '2024-11-02T08:00:00.000Z', '2024-11-02T08:00:01.000Z')");
    // Fixed ids, so the rows can be told apart after the upgrade.
    const QString first = QStringLiteral("8f8b1a52-54f8-4c1f-9d62-2d7f4b1d3a01");
    const QString second = QStringLiteral("8f8b1a52-54f8-4c1f-9d62-2d7f4b1d3a02");
    // The values fill the statement's places in order: run id, verdict, good exchanges, first
    // difference and attempt. Rows returns nothing for an INSERT but fails the test if the
    // statement does.
    Rows(*connection, insert, {first, "fail", 0, "byte 3 is 0x00, 0x33 expected", 1});
    Rows(*connection, insert, {second, "pass", 1, "", 2});

    ASSERT_EQ(Schema::Ensure(*connection), "");
    EXPECT_EQ(Schema::Read(*connection).version, Schema::CurrentVersion);
    EXPECT_EQ(Columns(*connection, QStringLiteral("results")), ContractColumns);
    // Sorted by attempt, since without an order a database may give the rows in any sequence,
    // above all after a table has been changed.
    const auto rows =
        Rows(*connection, QStringLiteral("SELECT run_id, verdict, first_difference, attempt,"
                                         " serial_number_bytes IS NULL FROM results "
                                         "ORDER BY attempt"));
    ASSERT_EQ(rows.size(), 2u);
    // Whether the bytes are null comes from SQLite as the number 1 and from PostgreSQL as a
    // boolean; QVariant compares the two by value, so one expectation serves both.
    EXPECT_EQ(rows[0], (QVariantList{first, "fail", "byte 3 is 0x00, 0x33 expected", 1, true}));
    EXPECT_EQ(rows[1].value(0).toString(), second);
    EXPECT_EQ(rows[1].value(3).toInt(), 2);
    // Nothing is known of the old rows' bytes; new rows have them.
    EXPECT_TRUE(rows[1].value(4).toBool());

    // The upgraded database takes records and goes on counting.
    const ResultStore::Inserted inserted = ResultStore::Insert(*connection, SampleRecord("A1"));
    EXPECT_EQ(inserted.error, "");
    EXPECT_EQ(inserted.attempt, 3);
}

TEST_F(ResultStoreCase, ALaterVersionThanTheToolsIsLeftAlone)
{
    {
        // In a block of its own, so this connection is closed before the recorder and the report
        // open the database for themselves.
        const auto connection = Connect();
        ASSERT_EQ(Schema::Ensure(*connection), "");
        Rows(*connection, QStringLiteral("UPDATE schema_version SET version = 99"));
    }
    const Recorder::Recorded recorded =
        Recorder::Record(SampleRecord(), target, folder.filePath(QStringLiteral("station.sqlite")));
    // A server's station keeps the record for a later tool.
    EXPECT_EQ(recorded.kept, target.kind == Kind::PostgreSql);
    // Where the refusal shows depends on the kind: an SQLite target is itself the local database,
    // while a server's refusal is reported apart from the station's own file, which still takes
    // the record.
    const std::string error = target.kind == Kind::SQLite ? recorded.localError.toStdString()
                                                          : recorded.serverError.toStdString();
    EXPECT_NE(error.find("version 99, newer than this tool's"), std::string::npos) << error;
    // Reading has to refuse as well, since a later version may have given the columns another
    // meaning.
    const ResultReport::Report report = ResultReport::Read(target, std::nullopt);
    EXPECT_NE(report.error.toStdString().find("version 99"), std::string::npos);
}

TEST_F(ResultStoreCase, EachSerialNumberCountsItsAttemptsAndARepeatedRunAddsNothing)
{
    const auto connection = Connect();
    ASSERT_EQ(Schema::Ensure(*connection), "");
    std::vector<int> attempts;
    for (const char *serial : {"A1", "B2", "A1", "A1", "B2"})
        attempts.push_back(ResultStore::Insert(*connection, SampleRecord(serial)).attempt);
    // Traced through the list: A1 gets 1, B2 gets 1, A1 gets 2 and 3, and B2 gets 2. Each serial
    // number has a count of its own, whatever comes in between.
    EXPECT_EQ(attempts, (std::vector<int>{1, 1, 2, 3, 2}));

    // An upload repeated after its first try went through (the queue never
    // heard of it) finds the run_id there and leaves the row as it is.
    ResultRecord again = SampleRecord("A1");
    ASSERT_EQ(ResultStore::Insert(*connection, again).error, "");
    // The repeat carries a different verdict on purpose: if it overwrote the row, "fail" would be
    // read back below in place of "pass".
    again.verdict = Verdict::Fail;
    const ResultStore::Inserted repeated = ResultStore::Insert(*connection, again);
    EXPECT_EQ(repeated.error, "");
    EXPECT_FALSE(repeated.added);
    const auto rows =
        Rows(*connection, QStringLiteral("SELECT verdict, attempt FROM results WHERE run_id = ?"),
             {again.runId});
    ASSERT_EQ(rows.size(), 1u);
    // A1 already had three attempts, so this run is its fourth, and the repeat did not move it to
    // a fifth.
    EXPECT_EQ(rows[0], (QVariantList{"pass", 4}));
    // The five inserts of the loop and one more; the repeat is not a seventh row.
    EXPECT_EQ(Rows(*connection, QStringLiteral("SELECT run_id FROM results")).size(), 6u);
}

TEST_F(ResultStoreCase, EveryColumnKeepsWhatTheRecordSays)
{
    const auto connection = Connect();
    ASSERT_EQ(Schema::Ensure(*connection), "");
    ResultRecord r = SampleRecord();
    r.verdict = Verdict::Error;
    r.exchanges = 0;
    r.good = 0;
    // No median and no worst time, as for a run without exchanges: they have to be stored as NULL,
    // since a 0 would count as a measured time.
    r.medianMs.reset();
    r.worstMs.reset();
    r.operatorName.clear(); // a null text stays an empty one
    r.firstDifference = QStringLiteral("byte 20 missing (0x44 expected)");
    r.errorsJson = QStringLiteral(
        R"([{"text":"FT_Read - General IO Error...","reason":"/dev/ttyUSB0: gone"}])");
    ASSERT_EQ(ResultStore::Insert(*connection, r).error, "");
    // PostgreSQL's times are formatted back to the record's own spelling, while SQLite's can be
    // read as they are. The place in this pattern is filled with the column's name first, and the
    // result then goes into the SELECT.
    const bool sqlite = connection->Kind() == Kind::SQLite;
    // Each system's own types: times, JSON and the uuid read back as text.
    const QString time = sqlite
                             ? QStringLiteral("%1")
                             : QStringLiteral("to_char(%1, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
    const auto rows =
        Rows(*connection,
             QStringLiteral("SELECT run_id, station, operator, tool_version, driver, description,"
                            " serial_number, location, port, verdict, exchanges, good,"
                            " CASE WHEN median_ms IS NULL THEN 1 ELSE 0 END,"
                            " CASE WHEN worst_ms IS NULL THEN 1 ELSE 0 END,"
                            " first_difference, errors, attempt, "
                            "%1, %2, description_bytes, serial_number_bytes FROM results")
                 .arg(time.arg("started_at"), time.arg("finished_at")));
    ASSERT_EQ(rows.size(), 1u);
    // A copy that can be changed. The errors stand at index 15 and are taken out to be compared as
    // parsed JSON, so the attempt moves from 16 to 15 and the rest lines up with the 20 expected
    // values.
    QVariantList row = rows[0];
    // jsonb gives the text back in its own spacing.
    EXPECT_EQ(QJsonDocument::fromJson(row.takeAt(15).toByteArray()),
              QJsonDocument::fromJson(r.errorsJson.toUtf8()));
    // In the order of the SELECT without the errors. The two ones after the zeros say that the
    // median and the worst time are NULL, and the one after the first difference is the attempt.
    const QVariantList expected = {r.runId,
                                   r.station,
                                   QString(""),
                                   r.toolVersion,
                                   r.driver,
                                   r.description,
                                   r.serialNumber,
                                   r.location,
                                   r.port,
                                   "error",
                                   0,
                                   0,
                                   1,
                                   1,
                                   r.firstDifference,
                                   1,
                                   r.startedAt,
                                   r.finishedAt,
                                   r.descriptionBytes,
                                   r.serialNumberBytes};
    // Fatal, because the loop below indexes both lists by the length of the first.
    ASSERT_EQ(row.size(), expected.size());
    // Compared as text, since the two systems return different number types for the same column; a
    // 1 reads the same from either.
    for (qsizetype i = 0; i < row.size(); ++i)
        EXPECT_EQ(row[i].toString(), expected[i].toString()) << "column " << i;
}

// Names come from the module: whatever bytes they hold go in as values,
// never as part of a statement, and come out as they went in.
TEST_F(ResultStoreCase, HostileNamesAreStoredExactlyAsGiven)
{
    const auto connection = Connect();
    ASSERT_EQ(Schema::Ensure(*connection), "");
    // Quotes that would end a text, whole statements, marks that a driver could take for
    // placeholders (?, $1, :name), line breaks, bytes that are not UTF-8, and a name of nothing
    // but quotes.
    const QByteArray names[] = {
        "A5XK'3RJT",
        "A5\"; DROP TABLE results; --",
        "x'); DELETE FROM results; --",
        "line\nbreak\r\ttab",
        "back\\slash %s %n ? $1 :name",
        "\xff\xfe\x80 not UTF-8",
        "\xc3\x28\xa0\xa1 broken UTF-8",
        "\xb9\xea\xbf\xf3\xb3 Windows-1250",
        "\xe2\x82\xac \xc5\x81\xc3\xb3\x64\xc5\xba valid UTF-8",
        QByteArray(49, '\''),
    };
    for (const QByteArray &name : names) {
        // Decoding puts U+FFFD where the bytes are not UTF-8, and SampleRecord derives its bytes
        // from that text. The real bytes therefore have to be set afterwards, or the test would
        // store the replacements.
        ResultRecord r = SampleRecord(QString::fromUtf8(name));
        r.serialNumberBytes = name;
        r.descriptionBytes = name;
        r.description = QString::fromLatin1(name); // a text that is not UTF-8 of the bytes
        ASSERT_EQ(ResultStore::Insert(*connection, r).error, "") << name.toStdString();
        // Found by run id and not by name, so the lookup does not depend on the value under test.
        const auto rows = Rows(*connection,
                               QStringLiteral("SELECT serial_number, serial_number_bytes,"
                                              " description, description_bytes, attempt"
                                              " FROM results WHERE run_id = ?"),
                               {r.runId});
        ASSERT_EQ(rows.size(), 1u) << name.toStdString();
        EXPECT_EQ(rows[0].value(0).toString(), r.serialNumber);
        EXPECT_EQ(rows[0].value(1).toByteArray(), name);
        EXPECT_EQ(rows[0].value(2).toString(), r.description);
        EXPECT_EQ(rows[0].value(3).toByteArray(), name);
        // The names differ as text too, so each is the first attempt of its serial number; a 2
        // would mean that two of them had been taken for the same module.
        EXPECT_EQ(rows[0].value(4).toInt(), 1);
        // Looked up by itself, as a person would.
        EXPECT_EQ(ResultReport::Read(target, r.serialNumber).history.size(), 1u);
    }
    // Counted at the end as well: a name that ran as a statement and dropped or emptied the table
    // would show here as missing rows.
    EXPECT_EQ(Rows(*connection, QStringLiteral("SELECT run_id FROM results")).size(),
              std::size(names));
}

// Several testers write at once (processes of a station, stations of a
// line): each on its own connection, in threads here.
TEST_F(ResultStoreCase, SeveralWritersAtOnceLoseNothingAndDoubleNothing)
{
    {
        // The schema is made and this connection closed before the threads start, so they compete
        // for inserting rows and not for creating the tables.
        const auto connection = Connect();
        ASSERT_EQ(Schema::Ensure(*connection), "");
    }
    constexpr int Writers = 6;
    constexpr int Each = 15;
    std::vector<std::thread> writers;
    writers.reserve(Writers);
    // One place for each thread, sized beforehand. Each writes just its own, so no lock is needed,
    // and the texts are compared in the main thread after the threads have been joined.
    std::vector<std::string> errors(Writers);
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([this, w, &errors] {
            // Opened inside the thread, since Qt allows an SQL connection to be used only in the
            // thread that created it.
            SqlConnection connection(target);
            if (!connection.IsOpen()) {
                errors[w] = connection.Error().toStdString();
                return;
            }
            for (int i = 0; i < Each; ++i) {
                // All share one serial number; each also has one of its own.
                const QString serial =
                    i % 2 == 0 ? QStringLiteral("SHARED") : QStringLiteral("OWN%1").arg(w);
                const ResultStore::Inserted inserted =
                    ResultStore::Insert(connection, SampleRecord(serial));
                // The first failure ends this writer; its text is reported after the join, and the
                // row count below would then fall short too.
                if (!inserted.error.isEmpty()) {
                    errors[w] = inserted.error.toStdString();
                    return;
                }
            }
        });
    for (std::thread &writer : writers)
        writer.join();
    for (const std::string &error : errors)
        EXPECT_EQ(error, "");

    const auto connection = Connect();
    // 6 writers with 15 records each: 90 rows, with none lost and none doubled.
    EXPECT_EQ(Rows(*connection, QStringLiteral("SELECT run_id FROM results")).size(),
              std::size_t{Writers} * Each);
    const auto shared =
        Rows(*connection, QStringLiteral("SELECT attempt FROM results WHERE serial_number = "
                                         "'SHARED' ORDER BY attempt"));
    // Even values of i go to the shared number: 0, 2, up to 14 are 8 of 15, so six writers make
    // 48.
    const int sharedCount = Writers * ((Each + 1) / 2);
    ASSERT_EQ(shared.size(), std::size_t(sharedCount));
    // In order, the attempts have to be exactly 1 to 48. Two writers that read the same highest
    // attempt before either had committed would leave a number twice, and this comparison would
    // fail from there on.
    for (int i = 0; i < sharedCount; ++i)
        EXPECT_EQ(shared[i].value(0).toInt(), i + 1);
    // One writer's own number as a sample: the odd values of i, 1 to 13, make 7 records, which is
    // 15 / 2 rounded down. The crowd on the shared number must not disturb this count.
    const auto own = Rows(*connection, QStringLiteral("SELECT max(attempt) FROM results WHERE "
                                                      "serial_number = 'OWN3'"));
    EXPECT_EQ(own.at(0).value(0).toInt(), Each / 2);
}

TEST_F(ResultStoreCase, TheReportCountsPerStationAndDayAndShowsOneModulesHistory)
{
    {
        const auto connection = Connect();
        ASSERT_EQ(Schema::Ensure(*connection), "");
        // Inserted from top to bottom, which settles the attempts: B's pass and C's pass are each
        // a second one. C's two runs are a millisecond apart across midnight, so they test where a
        // day ends.
        const struct {
            const char *serial, *station, *started;
            Verdict verdict;
        } rows[] = {
            // Day 1, line-1: A passes at once, B fails then passes, C errs.
            {"A", "line-1", "2025-03-04T08:00:00.000Z", Verdict::Pass},
            {"B", "line-1", "2025-03-04T08:01:00.000Z", Verdict::Fail},
            {"B", "line-1", "2025-03-04T08:02:00.000Z", Verdict::Pass},
            {"C", "line-1", "2025-03-04T23:59:59.999Z", Verdict::Error},
            // Day 1, line-2: D passes; a module without a serial number
            // counts as tested but not in the yield.
            {"D", "line-2", "2025-03-04T09:00:00.000Z", Verdict::Pass},
            {"", "line-2", "2025-03-04T09:01:00.000Z", Verdict::Pass},
            // Day 2, line-1: C again, which was first tested yesterday.
            {"C", "line-1", "2025-03-05T00:00:00.000Z", Verdict::Pass},
        };
        for (const auto &row : rows) {
            ResultRecord r = SampleRecord(QString::fromLatin1(row.serial));
            r.station = QString::fromLatin1(row.station);
            r.startedAt = QString::fromLatin1(row.started);
            r.finishedAt = r.startedAt;
            r.verdict = row.verdict;
            // Keeps the exchanges in line with the verdict: all 3 of the sample are good for a
            // pass, and none otherwise.
            r.good = row.verdict == Verdict::Pass ? r.exchanges : 0;
            ASSERT_EQ(ResultStore::Insert(*connection, r).error, "");
        }
    }
    // The serial number picks whose history is returned; the counts per day still cover the other
    // modules.
    const ResultReport::Report report = ResultReport::Read(target, QStringLiteral("B"));
    ASSERT_EQ(report.error, "");
    ASSERT_EQ(report.days.size(), 3u);
    // The counts are tested, passed, failed, errors, first attempts and first attempts that
    // passed, in that order. The trace names station and day in a failure, which would otherwise
    // point at the same line for each of the three calls.
    const auto check = [](const ResultReport::Day &d, const char *station, const char *day,
                          const std::vector<std::uint64_t> &counts) {
        SCOPED_TRACE(std::string(station) + " " + day);
        EXPECT_EQ(d.station.toStdString(), station);
        EXPECT_EQ(d.day.toStdString(), day);
        EXPECT_EQ((std::vector<std::uint64_t>{d.tested, d.passed, d.failed, d.errors,
                                              d.firstAttempts, d.firstPassed}),
                  counts);
    };
    // Four runs: A and the second of B pass, B fails once and C errs. A, B and C have their first
    // attempt here, and only A passes at it, which gives 3 and 1.
    check(report.days[0], "line-1", "2025-03-04", {4, 2, 1, 1, 3, 1});
    // Both runs pass, but the one without a serial number has no first attempt to count, so the
    // yield rests on D alone.
    check(report.days[1], "line-2", "2025-03-04", {2, 2, 0, 0, 1, 1});
    // C passes, but as its second attempt, so the day has one test and no first attempts. The days
    // are ordered by date first and then by station, which puts line-2 before this one.
    check(report.days[2], "line-1", "2025-03-05", {1, 1, 0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(*report.days[0].FirstPassYield(), 1.0 / 3.0);
    // With no first attempts there is nothing to divide by, so the yield is absent instead of 0,
    // which would read as a day on which every module failed at first.
    EXPECT_FALSE(report.days[2].FirstPassYield());

    // B's two runs and no other module's, the earlier attempt first.
    ASSERT_EQ(report.history.size(), 2u);
    EXPECT_EQ(report.history[0].attempt, 1);
    EXPECT_EQ(report.history[0].verdict, "fail");
    EXPECT_EQ(report.history[0].startedAt, "2025-03-04T08:01:00.000Z");
    EXPECT_EQ(report.history[1].attempt, 2);
    EXPECT_EQ(report.history[1].verdict, "pass");
    // The sample's median. It is an exact binary fraction, so it comes back equal and needs no
    // tolerance.
    EXPECT_EQ(report.history[1].medianMs, 2.375);
    // A serial number that was never tested gives an empty history.
    EXPECT_TRUE(ResultReport::Read(target, QStringLiteral("nobody")).history.empty());
}

} // namespace
