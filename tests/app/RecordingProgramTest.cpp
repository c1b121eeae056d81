// The demo program recording its verdicts as a station runs it: into the
// station's own file in the user's data folder, several programs into one
// file at once, the report read back, and a data folder that cannot take the
// file, which fails the run after the test has been reported.

#include "program_paths.h" // written by the build

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class RecordingProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(data.isValid()); }

    std::unique_ptr<QProcess> Launch(const QStringList &arguments, const QString &dataHome = {},
                                     const QString &tray = QStringLiteral("all")) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           dataHome.isEmpty() ? data.path() : dataHome);
        // The demo's tray of four, all plugged in for --all unless told otherwise.
        environment.insert(QStringLiteral("UMT_DEMO_TRAY"), tray);
        process->setProcessEnvironment(environment);
        process->start(QString::fromUtf8(ProgramPaths::Demo), arguments);
        return process;
    }

    static Finished Wait(QProcess &process)
    {
        EXPECT_TRUE(process.waitForFinished(30000));
        Finished finished;
        finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        finished.out = process.readAllStandardOutput().toStdString();
        finished.err = process.readAllStandardError().toStdString();
        return finished;
    }

    Finished Run(const QStringList &arguments, const QString &dataHome = {}) const
    {
        return Wait(*Launch(arguments, dataHome));
    }

    // The station's file, looked into apart from the tool.
    std::vector<std::vector<QString>> Rows(const QString &file, const QString &statement) const
    {
        std::vector<std::vector<QString>> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "look");
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
            while (query.next()) {
                std::vector<QString> row;
                for (int i = 0; query.value(i).isValid(); ++i)
                    row.push_back(query.value(i).toString());
                rows.push_back(row);
            }
        }
        QSqlDatabase::removeDatabase("look");
        return rows;
    }

    QString StationFile() const
    {
        return data.filePath(QStringLiteral("usb-module-tester/results.sqlite"));
    }

    QTemporaryDir data;
};

TEST_F(RecordingProgram, KeepsEveryVerdictInTheStationsFileAndReportsIt)
{
    Finished run = Run({"--test", "--record", "--station-name", "line-1", "--operator", "Zofia"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = Run({"--test", "--record", "--station-name", "line-1", "--expect=00"});
    EXPECT_EQ(run.status, 1) << run.err; // the test's status, recorded or not
    EXPECT_TRUE(Has(run.out, "1: sent 32, received 1, ")) << run.out;

    const auto rows =
        Rows(StationFile(), QStringLiteral("SELECT station, operator, verdict, exchanges, good,"
                                           " first_difference, driver, tool_version, attempt"
                                           " FROM results ORDER BY attempt"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<QString>{"line-1", "Zofia", "pass", "1", "1", "",
                                             "simulated module", "0.1.0", "1"}));
    EXPECT_EQ(rows[1],
              (std::vector<QString>{"line-1", "", "fail", "1", "0", "byte 0 is 0x30, 0x00 expected",
                                    "simulated module", "0.1.0", "2"}));

    run = Run({"--report"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Days are UTC days. The demo module's first attempt passed, its second
    // failed: a first-pass yield of 1 of 1.
    const std::string today =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    EXPECT_EQ(run.out, "station  day         tested  passed  failed  errors  first-pass yield\n"
                       "line-1   " +
                           today + "       2       1       1       0  100.0% (1 of 1)\n");

    run = Run({"--report", "--json"});
    EXPECT_EQ(run.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["database"].toString(), QDir::toNativeSeparators(StationFile()));
    const QJsonArray days = json["days"].toArray();
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].toObject()["tested"].toInt(), 2);
    EXPECT_EQ(days[0].toObject()["failed"].toInt(), 1);
    EXPECT_EQ(days[0].toObject()["first_pass_yield"].toDouble(), 1.0);
    EXPECT_EQ(json["exit_status"].toInt(), 0);
}

TEST_F(RecordingProgram, SeveralAtOnceIntoOneFileLoseNothingAndDoubleNothing)
{
    const QString file = data.filePath(QStringLiteral("line.sqlite"));
    constexpr int Programs = 6;
    std::vector<std::unique_ptr<QProcess>> running(Programs);
    for (auto &process : running)
        process = Launch({"--test", "--count=3", "--database", file});
    for (auto &process : running) {
        const Finished run = Wait(*process);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.out, "good 3/3")) << run.out;
    }
    const auto rows = Rows(file, QStringLiteral("SELECT attempt FROM results ORDER BY attempt"));
    ASSERT_EQ(rows.size(), std::size_t{Programs});
    for (int i = 0; i < Programs; ++i)
        EXPECT_EQ(rows[i].at(0), QString::number(i + 1));
    EXPECT_FALSE(QFile::exists(StationFile())); // another file was asked for
}

TEST_F(RecordingProgram, ADataFolderThatCannotTakeTheFileFailsTheRunAfterTheTest)
{
    // A file where the data folder should be: no user, root included, can
    // make the tool's folder in it.
    const QString blocked = data.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        QStringList arguments{"--test", "--record"};
        if (json)
            arguments << "--json";
        const Finished run = Run(arguments, blocked);
        EXPECT_EQ(run.status, 2);
        // The test itself went as always and was reported.
        EXPECT_TRUE(Has(run.out, json ? "\"good\": 1" : "good 1/1, median ")) << run.out;
        EXPECT_TRUE(Has(run.err, "usb-module-tester-demo: not recorded: " + blocked.toStdString() +
                                     "/usb-module-tester: cannot make the folder\n"))
            << run.err;
        if (json) {
            // The document ends after the record, with the run's own status.
            const QJsonObject document =
                QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
            EXPECT_EQ(document["exit_status"].toInt(), 2) << run.out;
            const QJsonObject record = document["record"].toObject();
            EXPECT_EQ(record["state"].toString(), QStringLiteral("not recorded"));
            EXPECT_EQ(record["problem"].toString().toStdString(),
                      blocked.toStdString() + "/usb-module-tester: cannot make the folder");
        }
    }
}

std::size_t Occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// --all on the demo's tray of four: each child keeps its own module's row, so
// two runs give every module two rows, attempts 1 and 2, none doubled, and
// the JSON says what became of each record.
TEST_F(RecordingProgram, AllKeepsOneRowPerModuleAndRun)
{
    const QString file = data.filePath(QStringLiteral("tray.sqlite"));
    Finished run = Run({"--all", "--count=2", "--database", file, "--station-name", "tray-1",
                        "--operator", "Zofia"});
    EXPECT_EQ(run.status, 1) << run.err; // two of the four fail, as without --record
    EXPECT_EQ(Occurrences(run.out, "  PASS  "), 2u) << run.out;
    EXPECT_FALSE(Has(run.out, "not recorded")) << run.out;
    EXPECT_FALSE(Has(run.err, "record")) << run.err;

    run = Run({"--all", "--json", "--database", file, "--station-name", "tray-1"});
    EXPECT_EQ(run.status, 1) << run.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    const QJsonArray modules = json["modules"].toArray();
    ASSERT_EQ(modules.size(), 4) << run.out;
    for (const auto &module : modules) {
        const QJsonObject record = module.toObject()["record"].toObject();
        EXPECT_EQ(record["state"].toString(), QStringLiteral("recorded"));
        EXPECT_EQ(record["database"].toString(), file);
        EXPECT_EQ(record["attempt"].toInt(), 2) << "each module's second";
    }

    const auto rows =
        Rows(file, QStringLiteral("SELECT serial_number, location, attempt, station, operator,"
                                  " verdict, exchanges, run_id FROM results"));
    ASSERT_EQ(rows.size(), 8u);
    std::map<QString, std::set<QString>> attempts;
    std::set<QString> runIds;
    for (const auto &row : rows) {
        attempts[row[0]].insert(row[2]);
        EXPECT_EQ(row[1], QStringLiteral("1-1.") + row[0].right(1)) << "the module's own slot";
        EXPECT_EQ(row[3], QStringLiteral("tray-1"));
        EXPECT_EQ(row[5], row[0] == "UMU00001" || row[0] == "UMU00002" ? "pass" : "fail");
        runIds.insert(row[7]);
    }
    EXPECT_EQ(runIds.size(), 8u);
    const std::set<QString> firstAndSecond{"1", "2"};
    EXPECT_EQ(attempts, (std::map<QString, std::set<QString>>{{"UMU00001", firstAndSecond},
                                                              {"UMU00002", firstAndSecond},
                                                              {"UMU00003", firstAndSecond},
                                                              {"UMU00004", firstAndSecond}}));
    EXPECT_EQ(Rows(file, QStringLiteral("SELECT count(*) FROM results WHERE operator = 'Zofia'"
                                        " AND exchanges = 2")),
              (std::vector<std::vector<QString>>{{"4"}}));
    EXPECT_FALSE(QFile::exists(StationFile())); // another file was asked for
}

// --watch's children record each module as it is plugged in: the tray's
// round one second in, the first module attached and the second plugged in
// half a second later; stopped once both have their lines.
TEST_F(RecordingProgram, WatchKeepsARowForEachModuleAsItIsTested)
{
    const QString file = data.filePath(QStringLiteral("watch.sqlite"));
    const std::unique_ptr<QProcess> watch =
        Launch({"--watch", "--json", "--database", file}, {},
               QString::number(QDateTime::currentMSecsSinceEpoch() - 1000));
    const std::string recorded = R"("state": "recorded")";
    std::string out;
    while (Occurrences(out, recorded) < 2 && watch->waitForReadyRead(20000))
        out += watch->readAllStandardOutput().toStdString();
    watch->terminate();
    const Finished run = Wait(*watch);
    EXPECT_EQ(run.status, 0) << run.err;
    out += run.out;
    // On a slow machine the third module may have come (and been tested)
    // before the stop: whatever a line says was kept is there, once.
    const auto rows = Rows(file, QStringLiteral("SELECT serial_number, attempt FROM results"
                                                " ORDER BY serial_number"));
    ASSERT_GE(rows.size(), 2u) << out;
    EXPECT_EQ(rows.size(), Occurrences(out, recorded)) << out;
    EXPECT_EQ(rows[0], (std::vector<QString>{"UMU00001", "1"}));
    EXPECT_EQ(rows[1], (std::vector<QString>{"UMU00002", "1"}));
}

// The tray's children cannot keep their records: every line says so, the
// reason comes once, and the run fails as --test would.
TEST_F(RecordingProgram, AllWhoseRecordsCannotBeKeptSaysSoOnceAndFails)
{
    const QString blocked = data.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Finished run = Run({"--all", "--record"}, blocked);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Occurrences(run.out, "  not recorded\n"), 4u) << run.out;
    EXPECT_TRUE(Has(run.out, "4 modules: 2 passed, 2 failed, 0 erred\n")) << run.out;
    EXPECT_EQ(Occurrences(run.err,
                          "usb-module-tester-demo: not recorded: " + blocked.toStdString() +
                              "/usb-module-tester: cannot make the folder\n"),
              1u)
        << run.err;
}

// A server that cannot be reached (nothing listens on loopback port 1): the
// station's file keeps the four records for it, the run says so once with
// how many wait, the test's status stands, and the password shows nowhere.
TEST_F(RecordingProgram, AllForAServerThatCannotBeReachedRecordsLocallyAndSaysSoOnce)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        GTEST_SKIP() << "Qt's PostgreSQL driver is not installed";
    const QStringList arguments{"--all", "--json",
                                "--database=postgresql://line:secret@127.0.0.1:1/results"};
    Finished run = Run(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string waiting = "usb-module-tester-demo: postgresql://line@127.0.0.1:1/results: ";
    EXPECT_EQ(Occurrences(run.err, "; recorded locally; "), 1u) << run.err;
    EXPECT_TRUE(Has(run.err, "; recorded locally; 4 waiting for upload\n")) << run.err;
    EXPECT_TRUE(Has(run.err, waiting)) << run.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    for (const auto &module : json["modules"].toArray())
        EXPECT_EQ(module.toObject()["record"].toObject()["state"].toString(),
                  QStringLiteral("waiting for upload"));
    EXPECT_FALSE(Has(run.out + run.err, "secret"));

    // The next run counts what waits from before with its own.
    run = Run(arguments);
    EXPECT_TRUE(Has(run.err, "; recorded locally; 8 waiting for upload\n")) << run.err;
    EXPECT_EQ(Rows(StationFile(), QStringLiteral("SELECT count(*), count(DISTINCT q.run_id),"
                                                 " min(q.target) FROM upload_queue q"
                                                 " JOIN results r ON r.run_id = q.run_id")),
              (std::vector<std::vector<QString>>{
                  {"8", "8", "postgresql://line@127.0.0.1:1/results"}}));
}

TEST_F(RecordingProgram, TheReportOfNoDatabaseSaysSo)
{
    Finished run = Run({"--report"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usb-module-tester-demo: cannot report: " + StationFile().toStdString() +
                           ": no results database there\n");
    EXPECT_FALSE(QFile::exists(StationFile()));
    run = Run({"--report", "--json"});
    EXPECT_EQ(run.status, 2);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["exit_status"].toInt(), 2);
    EXPECT_EQ(json["errors"].toArray().size(), 1);
}

} // namespace
