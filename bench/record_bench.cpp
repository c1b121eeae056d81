// What --record adds to one --test, on the station's SQLite file and on a
// PostgreSQL server over loopback (TCP, 127.0.0.1), measured two ways:
//   - the recording alone, in this process, as --test does it once a run:
//     open the database, check its schema, commit the row (and, for the
//     server, keep it in the station's file first, then upload it) and close;
//   - the demo program started as a script starts it, `--test` beside
//     `--test --database ...`: what a station waits for, the loading of Qt's
//     SQL driver and of libpq included.
// Both databases write to disk as they would on a station: SQLite with
// synchronous=FULL in WAL mode, the server with fsync on. The server is one
// of the benchmark's own (Debian's postgresql), started for the run.
//
//   build/bench/record_bench    (scripts/bench.sh runs it)

#include "DatabaseTarget.h"
#include "PostgresServer.h"
#include "Recorder.h"
#include "ResultRecord.h"
#include "SqlConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

QTemporaryDir *folder = nullptr;
PostgresServer *server = nullptr;

ResultRecord Record()
{
    ResultRecord r;
    r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("bench");
    r.toolVersion = QStringLiteral("0.1.0");
    r.driver = QStringLiteral("simulated module");
    r.description = QStringLiteral("uniwersalny modul usb");
    r.serialNumber = QStringLiteral("BENCH001");
    r.verdict = Verdict::Pass;
    r.exchanges = 1;
    r.good = 1;
    r.medianMs = 1.4;
    r.worstMs = 1.4;
    r.errorsJson = QStringLiteral("[]");
    r.startedAt = QStringLiteral("2025-03-04T10:15:30.125Z");
    r.finishedAt = r.startedAt;
    return r;
}

QString StationFile() { return folder->filePath(QStringLiteral("station/results.sqlite")); }

QString ServerUrl() { return server->TcpUrl(QStringLiteral("bench")); }

void RecordInSqlite(benchmark::State &state)
{
    DatabaseTarget::Target target;
    target.sqlitePath = folder->filePath(QStringLiteral("alone.sqlite"));
    for ([[maybe_unused]] auto _ : state) {
        const Recorder::Recorded recorded = Recorder::Record(Record(), target, {});
        if (!recorded.kept)
            state.SkipWithError(recorded.localError.toLocal8Bit().constData());
    }
}

void RecordForPostgres(benchmark::State &state)
{
    const DatabaseTarget::Target target = DatabaseTarget::Parse(ServerUrl()).target;
    for ([[maybe_unused]] auto _ : state) {
        const Recorder::Recorded recorded = Recorder::Record(Record(), target, StationFile());
        if (!recorded.serverError.isEmpty() || !recorded.localError.isEmpty())
            state.SkipWithError(
                (recorded.localError + recorded.serverError).toLocal8Bit().constData());
    }
}

// Of that, what only reaching the server takes: connecting over TCP, the
// password exchange (SCRAM-SHA-256), the new server process, and closing.
void ConnectToPostgres(benchmark::State &state)
{
    const DatabaseTarget::Target target = DatabaseTarget::Parse(ServerUrl()).target;
    for ([[maybe_unused]] auto _ : state) {
        const SqlConnection connection(target);
        if (!connection.IsOpen())
            state.SkipWithError(connection.Error().toLocal8Bit().constData());
    }
}

// The demo program's --test with the given recording options.
void Program(benchmark::State &state, const QStringList &recording)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for ([[maybe_unused]] auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(UMT_DEMO_PROGRAM), QStringList{"--test"} + recording);
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().constData());
            return;
        }
    }
}

void ProgramTest(benchmark::State &state) { Program(state, {}); }
void ProgramTestRecordingInSqlite(benchmark::State &state)
{
    Program(state, {"--database", folder->filePath(QStringLiteral("program.sqlite"))});
}
void ProgramTestRecordingForPostgres(benchmark::State &state)
{
    Program(state, {"--database", ServerUrl()});
}

BENCHMARK(RecordInSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordForPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectToPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProgramTest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProgramTestRecordingInSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProgramTestRecordingForPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // On the disk of the working folder, where a station's data folder would
    // be, not in a memory file system.
    QTemporaryDir benchFolder(QDir::current().filePath(QStringLiteral("record-bench-XXXXXX")));
    folder = &benchFolder;
    // The server runs as another user under root: it must get to its folder.
    QFile::setPermissions(benchFolder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther);
    const int port = PostgresServer::FreeTcpPort();
    PostgresServer durable(benchFolder.filePath(QStringLiteral("server")), port, true);
    server = &durable;
    for (const QString &error :
         {durable.Create(), durable.Start(), durable.CreateDatabase(QStringLiteral("bench"))}) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "record_bench: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
