/*
 * Tests modules through a tray engine driven by a Qt event loop, and prints outcomes as they
 * arrive. Run fills the engine's setup with handlers that share its locals: the tally behind the
 * summary and exit status, the listing failures and the finished flag. An outcome passes from
 * testFinished into the tally and the records' messages, then out as a text line, an item of the
 * one JSON document or a JSON line of its own. Those locals must outlive the engine, so they are
 * declared before it. StopWatch brings stop requests into the same loop.
 */
#include "TrayRun.h"

#include "ChildArguments.h"
#include "ConsoleRun.h"
#include "ConsoleText.h"
#include "JsonText.h"
#include "StopSignals.h"
#include "TrayEngine.h"
#include "TrayFilter.h"
#include "TrayRecords.h"

#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

namespace TrayRun {

namespace {

using ConsoleText::JsonName;
using ConsoleText::Name;

const char *VerdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::Error:
        break;
    }
    return "ERROR";
}

// What went wrong, for the end of the line: the failed call's text, or how
// the first answer that was not good differed.
std::string WhatWentWrong(const TestOutcome &outcome)
{
    // A failed call outranks a difference in the answer, and only the first failure is given, to
    // keep the outcome on one line. The result may be empty.
    if (!outcome.errors.empty())
        return outcome.errors.front().text;
    if (outcome.firstByteDifference)
        return outcome.firstByteDifference->Text();
    return outcome.firstDifference;
}

// The dash keeps the column in place when there is no measurement.
std::string TimeText(const std::optional<double> &ms)
{
    return ms ? ConsoleText::Milliseconds(*ms) : std::string("-");
}

// Cuts to whole milliseconds: 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
std::string Utc(std::chrono::system_clock::time_point at)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Counts outcomes by verdict and keeps the worst exit status apart from the counts, because a
// module that passed can still raise the status when its record was not kept.
struct Tally {
    int passed = 0;
    int failed = 0;
    int erred = 0;
    int worst = ConsoleRun::ExitStatus::AllGood;

    void Add(const TestOutcome &outcome)
    {
        const Verdict verdict = outcome.GetVerdict();
        (verdict == Verdict::Pass ? passed : verdict == Verdict::Fail ? failed : erred) += 1;
        // A verdict that could not be kept counts as --test counts it.
        worst = std::max(worst, ConsoleRun::ExitStatusOf(outcome));
    }
    int All() const { return passed + failed + erred; }
    // The worst of the modules' statuses: an error (or a verdict not kept)
    // over a failure over a pass.
    int ExitStatus() const { return worst; }
    std::string Text() const
    {
        // Two passes and one failure give "3 modules: 2 passed, 1 failed, 0 erred".
        return std::to_string(All()) + (All() == 1 ? " module: " : " modules: ") +
               std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
               std::to_string(erred) + " erred";
    }
    std::string Json() const
    {
        return JsonText::Object()
            .Add("passed", JsonText::Integer(static_cast<std::uint64_t>(passed)))
            .Add("failed", JsonText::Integer(static_cast<std::uint64_t>(failed)))
            .Add("erred", JsonText::Integer(static_cast<std::uint64_t>(erred)))
            .Text();
    }
};

// Wakes the loop when Ctrl-C or SIGTERM asks for a stop.
class StopWatch {
public:
    // The handlers capture this, so the object has to stay where it was built. It works only while
    // an event loop runs in its thread.
    explicit StopWatch(std::function<void()> stop) : stop_(std::move(stop))
    {
        const int descriptor = StopSignals::WakeDescriptor();
        if (descriptor >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                             [this] { Check(); });
        } else {
            // No descriptor to wait on (Windows): look five times a second.
            timer_.setInterval(200);
            QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Check(); });
            timer_.start();
        }
        // A stop asked for before the loop ran.
        QTimer::singleShot(0, &timer_, [this] { Check(); });
    }

private:
    void Check()
    {
        // Emptied before it is called, so later wake-ups, or one during the call, find nothing to
        // do and the stop is passed on once.
        if (StopSignals::Requested() && stop_)
            std::exchange(stop_, nullptr)();
    }

    std::function<void()> stop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
};

} // namespace

std::string TextLine(const TestOutcome &outcome)
{
    const Verdict verdict = outcome.GetVerdict();
    // Empty names and missing times become dashes, so the leading columns keep their number: an
    // erred outcome with nothing filled in starts "-  -  ERROR  0/0  -  -".
    std::string line = (outcome.location.empty() ? std::string("-") : Name(outcome.location)) +
                       "  " + (outcome.serialNumber.empty() ? "-" : Name(outcome.serialNumber)) +
                       "  " + VerdictWord(verdict) + "  " + std::to_string(outcome.good) + '/' +
                       std::to_string(outcome.all) + "  " + TimeText(outcome.medianMs) + "  " +
                       TimeText(outcome.worstMs);
    if (const std::string what = verdict != Verdict::Pass ? WhatWentWrong(outcome) : "";
        !what.empty())
        line += "  " + ConsoleText::Local(what); // read back from a child's JSON
    // Why is said once on standard error, not on every module's line.
    if (outcome.record && outcome.record->keeping == Keeping::NotRecorded)
        line += "  not recorded";
    return line;
}

std::string JsonModule(const TestOutcome &outcome, bool withTime)
{
    JsonText::Object object;
    // Added first because the object keeps the order of its Add calls.
    if (withTime)
        object.Add("time", JsonText::String(QString::fromStdString(Utc(outcome.finishedAt))));
    return object.Add("location", JsonName(outcome.location, true))
        .Add("port", outcome.port.empty() ? JsonText::Null : ConsoleText::JsonLocal(outcome.port))
        .Add("serial_number", JsonName(outcome.serialNumber))
        .Add("description", JsonName(outcome.description))
        .Add("verdict", JsonText::String(QString::fromLatin1(VerdictName(outcome.GetVerdict()))))
        .Add("good", JsonText::Integer(outcome.good))
        .Add("all", JsonText::Integer(outcome.all))
        .Add("median_ms", ConsoleText::JsonMilliseconds(outcome.medianMs))
        .Add("worst_ms", ConsoleText::JsonMilliseconds(outcome.worstMs))
        .Add("first_difference", ConsoleText::JsonDifference(outcome.firstByteDifference))
        .Add("errors", ConsoleText::JsonFailures(outcome.errors))
        .Add("record", ConsoleText::JsonRecord(outcome.record))
        .Text();
}

int Run(const Setup &setup, const CommandLine::Options &options, std::ostream &out,
        std::ostream &err)
{
    const bool watch = options.action == CommandLine::Action::Watch;
    Tally tally;
    std::vector<DeviceAccess::ErrorReport> listingFailures;
    std::optional<JsonText::Document> document;
    if (options.json && !watch) {
        // Constructing the document already writes its first line, so this comes before anything
        // else goes to out. A watch has no document and prints separate objects instead.
        document.emplace(out, QString::fromLocal8Bit(setup.program),
                         QString::fromLocal8Bit(ConsoleText::DriverName()));
        document->BeginList("modules");
    }
    const auto said = [&err, &setup](const Tray::Module &module, const char *what) {
        err << setup.program << ": "
            << (module.location.empty() ? std::string() : Name(module.location) + "  ")
            << Name(module.serialNumber) << "  " << what << '\n';
        err.flush();
    };

    TrayRecords records(setup.program, options, err);
    QEventLoop loop;
    // Set by the finished handler, which may run before the loop does. Quitting a loop that is not
    // running has no effect, so the flag is what prevents an endless wait below.
    bool finished = false;
    Tray::TraySetup traySetup;
    traySetup.program = setup.programFile;
    // Called later by the engine for a given module, so options and setup, captured by reference,
    // must still be alive then.
    traySetup.arguments = [&options, &setup](const Tray::Module &module) {
        return ChildArguments::For(options, module, setup.driverOption);
    };
    traySetup.environment.insert(QString::fromLatin1(StopSignals::EndOfInputVariable),
                                 QStringLiteral("1"));
    traySetup.filter = TrayFilter::For(options);
    // Refers into traySetup, which is handed to the engine below, so every handler has to be set
    // before that.
    Tray::TrayEvents &events = traySetup.events;
    if (watch) {
        events.arrived = [&said](const Tray::Module &m) { said(m, "plugged in"); };
        events.pulled = [&said](const Tray::Module &m) { said(m, "pulled"); };
    }
    events.testFinished = [&](const Tray::Module &, const TestOutcome &outcome) {
        // A child stopped before it tested anything has no verdict to give.
        if (!outcome.Tested())
            return;
        // Counted before printing, so the summary and exit status cover exactly the outcomes that
        // were printed.
        tally.Add(outcome);
        records.Add(outcome);
        if (document)
            document->Item(JsonModule(outcome, false));
        else if (options.json)
            out << JsonModule(outcome, true) << '\n';
        else
            out << TextLine(outcome) << '\n';
        // Flushed for each outcome, so a reader of a pipe sees it now and not when a buffer fills.
        out.flush();
    };
    events.listingFailed = [&](const DeviceAccess::ErrorReport &report) {
        // Said at once on the error stream and also kept: at the end of --all any entry here
        // decides the exit status, and the JSON document lists them. In a watch the status ignores
        // them.
        listingFailures.push_back(report);
        err << report.text << '\n';
        if (!report.reason.empty())
            err << report.reason << '\n';
        err.flush();
    };
    events.finished = [&] {
        finished = true;
        loop.quit();
    };

    Tray::TrayEngine engine(std::move(traySetup));
    // Declared after the engine and so destroyed before it: its callback refers to the engine.
    const StopWatch stopWatch([&engine] { engine.Stop(); });
    if (watch) {
        std::unique_ptr<Tray::ModuleChanges> changes;
        if (setup.systemChanges) {
            std::string why;
            changes = Tray::SystemChanges(why);
            if (!changes && !why.empty())
                err << setup.program << ": " << why << "; looking at the modules four times a "
                    << "second instead\n";
        }
        // Without a system source, whether not asked for or not available, polling takes its
        // place, so the engine is given a source either way.
        engine.Watch(changes ? std::move(changes) : Tray::PollingChanges());
    } else if (engine.Once() == 0 && listingFailures.empty()) {
        // Said only when the listing itself worked; a failed listing has already been reported by
        // its handler.
        err << setup.program << ": no module found\n";
    }
    if (!finished)
        loop.exec();
    if (!watch)
        records.End();

    // A requested stop can leave the tally empty although modules were there, since children
    // stopped before testing are not counted. That case is not reported as a missing module.
    const bool noModule = !watch && tally.All() == 0 && !StopSignals::Requested();
    int status = tally.ExitStatus();
    // Overrides the modules' own statuses: even if all that were tested passed, a listing that
    // failed may have hidden others.
    if (!listingFailures.empty() && !watch)
        status = ConsoleRun::ExitStatus::DriverFailed;
    if (noModule)
        status = ConsoleRun::ExitStatus::DriverFailed;
    if (document) {
        // The list has to be closed before the summary line, and End comes last because it writes
        // the closing brace.
        document->EndList();
        document->Line(JsonText::Object().Add("summary", tally.Json()));
        document->End(ConsoleText::JsonFailures(listingFailures), status);
    } else if (options.json) {
        // A watch ends with one more object on its own line, told apart from the module lines by
        // its "summary" key.
        out << JsonText::Object()
                   .Add("summary", tally.Json())
                   .Add("exit_status", JsonText::Integer(static_cast<std::uint64_t>(status)))
                   .Text()
            << '\n';
    } else if (!noModule) {
        // With no module there is nothing to sum up, and the error stream has already said why.
        out << tally.Text() << '\n';
    }
    out.flush();
    return status;
}

} // namespace TrayRun
