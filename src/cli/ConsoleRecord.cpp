/*
 * Hands one test's outcome to the Recorder and translates the answer into a RecordFate and
 * messages on standard error. The options supply the target and the names in the record, and the
 * driver in use supplies its own name. A plain SQLite target has one place to fail; with a server
 * the station's file is involved too, so either side can fail alone.
 */
#include "ConsoleRecord.h"

#include "ConsoleRun.h"
#include "DatabaseTarget.h"
#include "DeviceAccess.h"
#include "Recorder.h"
#include "ResultRecord.h"

#include <QSysInfo>

#include <ostream>

#ifndef UMT_VERSION
// Has to be a quoted string, here and when the build defines it, because QStringLiteral below
// accepts only a literal.
#define UMT_VERSION "unknown"
#endif

namespace ConsoleRecord {

namespace {

std::string Local(const QString &text) { return text.toLocal8Bit().toStdString(); }

RunContext ContextOf(const CommandLine::Options &options)
{
    RunContext context;
    context.station =
        options.stationName.isEmpty() ? QSysInfo::machineHostName() : options.stationName;
    context.operatorName = options.operatorName;
    context.toolVersion = QStringLiteral(UMT_VERSION);
    // Asked at the moment of recording, so the driver that ran the test must still be the current
    // one. Without a driver or a name the record says "none".
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    context.driver = QString::fromLocal8Bit(
        driver != nullptr && driver->name != nullptr ? driver->name : "none");
    return context;
}

} // namespace

RecordFate Record(const char *program, const CommandLine::Options &options,
                  const TestOutcome &outcome, std::ostream &err)
{
    // Serves as the default target and is also passed to the Recorder when the target is a server.
    const QString stationPath = DatabaseTarget::DefaultSqlitePath();
    DatabaseTarget::Target target;
    target.sqlitePath = stationPath;
    if (options.database)
        target = *options.database;

    const Recorder::Recorded recorded =
        Recorder::Record(MakeRecord(outcome, ContextOf(options)), target, stationPath);
    const std::string shown = Local(DatabaseTarget::Display(target));
    RecordFate fate;
    fate.database = shown;
    fate.attempt = recorded.attempt;
    fate.waiting = recorded.waiting;
    fate.uploadedEarlier = recorded.uploadedEarlier;
    fate.keeping = recorded.kept ? Keeping::Recorded : Keeping::NotRecorded;

    if (target.kind == DatabaseTarget::Kind::SQLite) {
        if (!recorded.kept) {
            fate.problem = Local(recorded.localError);
            err << program << ": not recorded: " << fate.problem << '\n';
        }
        return fate;
    }

    if (recorded.uploadedEarlier > 0)
        err << program << ": uploaded " << recorded.uploadedEarlier << " earlier record"
            << (recorded.uploadedEarlier == 1 ? "" : "s") << " to " << shown << '\n';
    if (!recorded.kept) {
        fate.problem =
            Local(recorded.localError) + "; " + shown + ": " + Local(recorded.serverError);
        err << program << ": not recorded: " << fate.problem << '\n';
        return fate;
    }
    if (!recorded.localError.isEmpty()) {
        // The server has it; the station's file, which would have kept it
        // otherwise, needs looking at.
        fate.problem = Local(recorded.localError);
        err << program << ": " << fate.problem << '\n';
        if (recorded.serverError.isEmpty())
            err << program << ": recorded in " << shown << '\n';
        return fate;
    }
    // Reached only when the record was kept and the local side reported no error, so a server
    // error here means the record waits in the station's file.
    if (!recorded.serverError.isEmpty()) {
        fate.keeping = Keeping::WaitingForUpload;
        fate.problem = shown + ": " + Local(recorded.serverError);
        err << program << ": " << fate.problem << "; recorded locally; " << recorded.waiting
            << " waiting for upload\n";
    }
    return fate;
}

} // namespace ConsoleRecord
