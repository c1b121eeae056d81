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

#include <memory>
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

    std::unique_ptr<QProcess> Launch(const QStringList &arguments,
                                     const QString &dataHome = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           dataHome.isEmpty() ? data.path() : dataHome);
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

// What the records hold, any writer may have put there: the report's table
// shows it on its line with what would act on a terminal escaped, its JSON
// exactly.
TEST_F(RecordingProgram, TheReportShowsWhatTheRecordsHoldSafely)
{
    const QString station = QStringLiteral("line\x1b[2J\n2");
    ASSERT_EQ(Run({"--test", "--record", "--station-name", station}).status, 0);
    Finished run = Run({"--report"});
    EXPECT_EQ(run.status, 0) << run.err;
    const QStringList lines = QString::fromStdString(run.out).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << run.out; // the header, the day, and the end of the last line
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral(R"(line\x1b[2J\x0a2  )"))) << run.out;

    run = Run({"--report", "--json"});
    EXPECT_FALSE(Has(run.out, "\x1b")) << run.out;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(json["days"].toArray()[0].toObject()["station"].toString(), station);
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
    }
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
