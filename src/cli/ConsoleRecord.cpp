#include "ConsoleRecord.h"

#include "ConsoleRun.h"
#include "DatabaseTarget.h"
#include "DeviceAccess.h"
#include "Recorder.h"
#include "ResultRecord.h"
#include "SafeText.h"

#include <QSysInfo>

#include <ostream>

#ifndef UMT_VERSION
#define UMT_VERSION "unknown"
#endif

namespace ConsoleRecord {

namespace {

// A database's words may quote what was written to it: a module's names.
std::string Local(const QString &text) { return SafeText::ForTerminal(text); }

RunContext ContextOf(const CommandLine::Options &options)
{
    RunContext context;
    context.station =
        options.stationName.isEmpty() ? QSysInfo::machineHostName() : options.stationName;
    context.operatorName = options.operatorName;
    context.toolVersion = QStringLiteral(UMT_VERSION);
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    context.driver = QString::fromLocal8Bit(
        driver != nullptr && driver->name != nullptr ? driver->name : "none");
    return context;
}

} // namespace

int Record(const char *program, const CommandLine::Options &options, const TestOutcome &outcome,
           int testStatus, std::ostream &err)
{
    const QString stationPath = DatabaseTarget::DefaultSqlitePath();
    DatabaseTarget::Target target;
    target.sqlitePath = stationPath;
    if (options.database)
        target = *options.database;

    const Recorder::Recorded recorded =
        Recorder::Record(MakeRecord(outcome, ContextOf(options)), target, stationPath);
    const std::string shown = Local(DatabaseTarget::Display(target));
    const std::string station = Local(DatabaseTarget::Display(
        DatabaseTarget::Target{DatabaseTarget::Kind::SQLite, stationPath, {}}));

    if (target.kind == DatabaseTarget::Kind::SQLite) {
        if (recorded.kept)
            return testStatus;
        err << program << ": not recorded: " << Local(recorded.localError) << '\n';
        return ConsoleRun::ExitStatus::NotRecorded;
    }

    if (recorded.uploadedEarlier > 0)
        err << program << ": uploaded " << recorded.uploadedEarlier << " earlier record"
            << (recorded.uploadedEarlier == 1 ? "" : "s") << " to " << shown << '\n';
    if (!recorded.kept) {
        err << program << ": not recorded: " << Local(recorded.localError) << "; " << shown << ": "
            << Local(recorded.serverError) << '\n';
        return ConsoleRun::ExitStatus::NotRecorded;
    }
    if (!recorded.localError.isEmpty()) {
        // The server has it; the station's file, which would have kept it
        // otherwise, needs looking at.
        err << program << ": " << Local(recorded.localError) << '\n';
        if (recorded.serverError.isEmpty())
            err << program << ": recorded in " << shown << '\n';
        return ConsoleRun::ExitStatus::NotRecorded;
    }
    if (!recorded.serverError.isEmpty())
        err << program << ": " << shown << ": " << Local(recorded.serverError)
            << "; recorded locally; " << recorded.waiting << " waiting for upload\n";
    return testStatus;
}

} // namespace ConsoleRecord
