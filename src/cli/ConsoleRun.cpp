/*
 * Lists the attached modules, or opens one and puts it through a counted series of
 * send-and-receive exchanges, written as text or as one JSON document. A test runs in a fixed
 * order: the failure printer is installed, the module chosen and opened, the exchanges run, the
 * device closed, and the totals worked out, recorded if asked and turned into an exit status. The
 * device layer is shared state: Send() leaves its answer in ReceiveBuffer, and the helpers that
 * describe an exchange read that buffer again, so they have to run before the next Send(). Driver
 * failures are collected through the installed reporter, not through return values.
 */
#include "ConsoleRun.h"

#include "ConsoleRecord.h"
#include "ConsoleText.h"
#include "DeviceAccess.h"
#include "DeviceNames.h"
#include "JsonText.h"
#include "ModuleListing.h"
#include "ModuleSetup.h"
#include "StopSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ConsoleRun {

namespace {

// While alive, every failed driver call is printed to `err` as the error
// box would show it, its reason on the next line, and kept for the JSON.
class PrintedFailures {
public:
    // Swaps itself in as the layer's reporter and keeps the one it replaced, which the destructor
    // puts back. The reporter holds this object's address, so the object has to outlive the driver
    // calls it listens to.
    explicit PrintedFailures(std::ostream &err)
        : err_(err), previous_(DeviceAccess::SetErrorReporter(
                         [this](const DeviceAccess::ErrorReport &r) { Add(r); }))
    {}
    ~PrintedFailures() { DeviceAccess::SetErrorReporter(std::move(previous_)); }
    // A copy would not be the object the reporter points to, and its destructor would put the
    // previous reporter back a second time.
    PrintedFailures(const PrintedFailures &) = delete;
    PrintedFailures &operator=(const PrintedFailures &) = delete;

    // Also for a failure of the run's own, told as the layer tells one.
    void Add(const DeviceAccess::ErrorReport &r)
    {
        err_ << r.text << '\n';
        if (!r.reason.empty())
            err_ << r.reason << '\n';
        // Flushed so that a failure shows when it happens, even if the run goes on for a long
        // time.
        err_.flush();
        failures_.push_back(r);
    }

    bool Any() const { return !failures_.empty(); }
    const std::vector<DeviceAccess::ErrorReport> &All() const { return failures_; }

private:
    std::ostream &err_;
    DeviceAccess::ErrorReporter previous_;
    std::vector<DeviceAccess::ErrorReport> failures_;
};

// --- Texts -----------------------------------------------------------------------

using ConsoleText::JsonLocal;
using ConsoleText::JsonName;
using ConsoleText::Milliseconds;
using ConsoleText::Name;

// The program and its driver, which every document starts with.
JsonText::Document JsonDocument(std::ostream &out, const char *program)
{
    return {out, QString::fromLocal8Bit(program),
            QString::fromLocal8Bit(ConsoleText::DriverName())};
}

// Two lower-case digits a byte with nothing between them: the bytes 0x0a and 0xff give "0aff", and
// no bytes give an empty string.
std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    // Two digits and the terminating null that snprintf writes.
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// --- One exchange ---------------------------------------------------------------

struct Exchange {
    std::uint32_t index = 0; // from 1
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    double milliseconds = 0;
    bool driverFailed = false;
    // The first byte that differs from the expected answer, if any; a short
    // answer differs at the first byte missing.
    std::optional<std::uint32_t> differsAt;

    // Judged on the driver's status and the answer alone. The two are independent: a failed call
    // can also leave a difference behind, and a clean pair of calls can still bring a wrong
    // answer.
    bool Good() const { return !driverFailed && !differsAt; }
};

// A "Send" as the window makes it, timed, its answer held against `expected`.
Exchange Send(std::uint32_t index, const std::vector<std::uint8_t> &expected)
{
    using namespace DeviceAccess;
    Exchange exchange;
    exchange.index = index;
    // The steady clock, so that a change of the system's time during an exchange cannot distort
    // its duration.
    const auto start = std::chrono::steady_clock::now();
    exchange.sent = WriteFTDeviceBuffer(ModuleSetup::TestBlockSize);
    // Kept before the read, which leaves its own status in LastIOStatus; without this a failed
    // write followed by a good read would pass as good.
    exchange.driverFailed = LastIOStatus != Status::Ok;
    exchange.received = ReadFTDeviceBuffer(static_cast<std::uint32_t>(expected.size()));
    exchange.driverFailed = exchange.driverFailed || LastIOStatus != Status::Ok;
    exchange.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Both ranges are bounded, so the comparison ends with the shorter one. With 4 bytes expected
    // and only the first 2 received, both right, it stops at offset 2, which is not the end of the
    // expected bytes, and differsAt becomes 2. With all 4 right it reaches the end and differsAt
    // stays empty.
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), ReceiveBuffer,
                                        ReceiveBuffer + exchange.received);
    if (mismatch.first != expected.end())
        exchange.differsAt = static_cast<std::uint32_t>(mismatch.first - expected.begin());
    return exchange;
}

// Valid only until the next Send(), since the received byte is fetched from the layer's buffer and
// not from the exchange. `expected` has to be the same bytes Send() compared with, or the offset
// could lie outside them.
std::optional<TestOutcome::ByteDifference> Difference(const Exchange &e,
                                                      const std::vector<std::uint8_t> &expected)
{
    if (!e.differsAt)
        return std::nullopt;
    const std::uint32_t at = *e.differsAt;
    TestOutcome::ByteDifference difference;
    difference.offset = at;
    difference.expected = expected[at];
    // At or past the received count the buffer holds nothing from this answer, so the received
    // byte stays unset to mean a missing one.
    if (at < e.received)
        difference.received = DeviceAccess::ReceiveBuffer[at];
    return difference;
}

// A failed driver call outranks a difference, because the bytes that are missing or wrong then
// follow from the failure.
std::string ExchangeVerdict(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    if (e.driverFailed)
        return "driver call failed";
    const auto difference = Difference(e, expected);
    return difference ? difference->Text() : "ok";
}

std::string TextLine(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    return std::to_string(e.index) + ": sent " + std::to_string(e.sent) + ", received " +
           std::to_string(e.received) + ", " + Milliseconds(e.milliseconds) + ", " +
           ExchangeVerdict(e, expected);
}

// Unlike the text line, this gives the failed call and the first difference side by side, so
// neither hides the other.
std::string JsonLine(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    return JsonText::Object()
        .Add("index", JsonText::Integer(e.index))
        .Add("sent", JsonText::Integer(e.sent))
        .Add("received", JsonText::Integer(e.received))
        .Add("time_ms", JsonText::Number(e.milliseconds))
        .Add("ok", JsonText::Bool(e.Good()))
        .Add("driver_failed", JsonText::Bool(e.driverFailed))
        .Add("first_difference", ConsoleText::JsonDifference(Difference(e, expected)))
        .Text();
}

// --- Which module -------------------------------------------------------------

// The names asked for, in the driver's code.
ModuleListing::Filter FilterFor(const CommandLine::Options &options)
{
    ModuleListing::Filter filter;
    // A name that cannot be put into the driver's code becomes an empty string and marks the whole
    // filter impossible. The flag is only ever raised, so a later name that converts well does not
    // clear it.
    const auto inDriversCode = [&filter](const QString &typed) {
        const std::optional<std::string> bytes = DeviceNames::FromQString(typed);
        filter.impossible = filter.impossible || !bytes;
        return bytes.value_or(std::string());
    };
    filter.description = inDriversCode(options.description);
    // Left unset when not asked for, which keeps "any serial number" apart from a name that was
    // typed. OpenTheModule() relies on it being set whenever the option is not empty.
    if (!options.serialNumber.isEmpty())
        filter.serialNumber = inDriversCode(options.serialNumber);
    if (!options.location.isEmpty())
        filter.location = inDriversCode(options.location);
    return filter;
}

// "the description "x", the serial number "y" and the location "z""
std::string WhatWasAskedFor(const CommandLine::Options &options)
{
    std::vector<std::string> parts{"the description \"" +
                                   options.description.toLocal8Bit().toStdString() + '"'};
    if (!options.serialNumber.isEmpty())
        parts.push_back("the serial number \"" + options.serialNumber.toLocal8Bit().toStdString() +
                        '"');
    if (!options.location.isEmpty())
        parts.push_back("the location \"" + options.location.toLocal8Bit().toStdString() + '"');
    std::string text = parts.front();
    // The last part is joined with "and", those before it with commas: two parts read "A and B",
    // three read "A, B and C".
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// Finds the module the options mean and opens it. Where the driver can
// tell the module's names, the outcome takes those of the module opened.
// Returns whether it is open.
bool OpenTheModule(const CommandLine::Options &options, TestOutcome &outcome,
                   PrintedFailures &failures)
{
    using namespace DeviceAccess;
    // The location wins when a serial number is given too. The serial number still goes into the
    // filter, so the listed module has to match both.
    const bool byLocation = !options.location.isEmpty();
    const bool bySerialNumber = !byLocation && !options.serialNumber.isEmpty();
    const char *label = byLocation       ? "Open_USB_Device_By_Location"
                        : bySerialNumber ? "Open_USB_Device_By_Serial_Number"
                                         : "Open_USB_Device_By_Device_Description";
    // Settled before the listing, so that the user is told what the driver lacks instead of that
    // no module was found.
    if (byLocation && !DriverTellsLocations()) {
        failures.Add({ErrorText(label, Status::NotSupported),
                      "The driver in use (" + ConsoleText::DriverName() +
                          ") cannot tell which USB port a module sits in: choose the module "
                          "by --serial instead."});
        return false;
    }
    const ModuleListing::Filter filter = FilterFor(options);
    std::vector<ModuleListing::Module> modules;
    ModuleListing::List(modules);
    const std::optional<std::size_t> match = ModuleListing::FirstMatch(modules, filter);
    // Without a match the outcome keeps what the caller put in it, the description as asked for.
    if (match) {
        const ModuleListing::Module &module = modules[*match];
        outcome.description = module.description;
        outcome.serialNumber = module.serialNumber;
        outcome.location = module.location;
        outcome.port = module.port;
    }
    if (!byLocation && !bySerialNumber)
        // The window's open: the driver finds the module, and says why not.
        return Open_USB_Device_By_Device_Description(filter.description) == Status::Ok;
    if (!match) {
        // Opening by the other name alone could take a module of another
        // description.
        failures.Add({ErrorText(label, Status::DeviceNotFound),
                      "No attached module has " + WhatWasAskedFor(options) + "."});
        return false;
    }
    // Dereferencing is allowed here because FilterFor() sets each name whose option is not empty,
    // which is what the two flags test.
    return (byLocation ? Open_USB_Device_By_Location(*filter.location)
                       : Open_USB_Device_By_Serial_Number(*filter.serialNumber)) == Status::Ok;
}

} // namespace

// Takes its own copy of the times because sorting reorders them. Sorted, 4, 1, 3, 2 become 1, 2,
// 3, 4 with middle 2, so the median is (2 + 3) / 2 = 2.5 and the worst is 4. For 5, 1, 3 the
// middle is 1 and the median 3.
Times SummariseTimes(std::vector<double> milliseconds)
{
    // An empty list has no middle and no last element to read.
    if (milliseconds.empty())
        return {};
    std::sort(milliseconds.begin(), milliseconds.end());
    const std::size_t middle = milliseconds.size() / 2;
    const double median = milliseconds.size() % 2 != 0
                              ? milliseconds[middle]
                              : (milliseconds[middle - 1] + milliseconds[middle]) / 2;
    return {median, milliseconds.back()};
}

int List(const char *program, const CommandLine::Options &options, std::ostream &out,
         std::ostream &err)
{
    PrintedFailures failures(err);
    std::vector<ModuleListing::Module> modules;
    ModuleListing::List(modules);
    // An empty list after a failed driver call does not show that nothing is attached, so only a
    // clean listing may say so. Both cases end with the same status.
    const bool noModule = !failures.Any() && modules.empty();
    if (noModule)
        err << program << ": no module found\n";
    const int status = failures.Any() || noModule ? ExitStatus::DriverFailed : ExitStatus::AllGood;

    if (options.json) {
        JsonText::Document document = JsonDocument(out, program);
        document.BeginList("modules");
        for (std::size_t i = 0; i < modules.size(); ++i) {
            const ModuleListing::Module &m = modules[i];
            document.Item(JsonText::Object()
                              .Add("index", JsonText::Integer(i))
                              .Add("description", JsonName(m.description))
                              .Add("serial_number", JsonName(m.serialNumber))
                              .Add("location", JsonName(m.location, true))
                              .Add("port", m.port.empty() ? JsonText::Null : JsonLocal(m.port))
                              .Text());
        }
        document.EndList();
        document.End(ConsoleText::JsonFailures(failures.All()), status);
        return status;
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const ModuleListing::Module &m = modules[i];
        // A column for the location always, "-" where the driver cannot
        // tell, so that the port stays the fifth.
        out << i << "  " << Name(m.description) << "  " << Name(m.serialNumber) << "  "
            << (m.location.empty() ? std::string("-") : Name(m.location));
        // The last column, so it can be left out without shifting another.
        if (!m.port.empty())
            out << "  " << m.port;
        out << '\n';
    }
    return status;
}

// Runs the whole test and returns what it came to. A failed open does not cut the report short:
// the document still gets its header, an empty list of exchanges and a summary, so a reader finds
// the same shape each time.
TestOutcome TestModule(const char *program, const CommandLine::Options &options, std::ostream &out,
                       std::ostream &err)
{
    using namespace DeviceAccess;
    TestOutcome outcome;
    outcome.startedAt = std::chrono::system_clock::now();
    outcome.description = DeviceNames::FromQString(options.description).value_or(std::string());
    outcome.count = options.count;
    // In place before the first driver call, so that failures of the listing and the open are
    // caught too.
    PrintedFailures failures(err);
    // Send() passes the write a size and no data, so the block has to be in place before the first
    // exchange.
    ModuleSetup::FillTestBlock();
    const std::vector<std::uint8_t> expected =
        !options.expect.empty() ? options.expect : ModuleSetup::TestBlock();

    // Opened before the document is begun, because its header names the module that was found.
    const bool open = OpenTheModule(options, outcome, failures);
    std::optional<JsonText::Document> document;
    if (options.json) {
        document.emplace(JsonDocument(out, program));
        document->Line(JsonText::Object()
                           .Add("description", JsonText::String(options.description))
                           .Add("count", JsonText::Integer(options.count))
                           .Add("expected", JsonLocal(Hex(expected))));
        // The module tested, as far as the driver tells.
        document->Line(
            JsonText::Object()
                .Add("serial_number", JsonName(outcome.serialNumber, true))
                .Add("location", JsonName(outcome.location, true))
                .Add("port", outcome.port.empty() ? JsonText::Null : JsonLocal(outcome.port)));
        document->BeginList("exchanges");
    }

    std::vector<double> times;
    if (open) {
        // Set up as "Open" does: a setting that fails is printed, and the
        // exchanges still run so the run shows what the module does.
        ModuleSetup::SetUpLink();
        for (std::uint32_t i = 1; i <= options.count; ++i) {
            // Looked at between exchanges only, so one under way is finished and counted. A stop
            // during the second of five leaves two exchanges in the totals.
            if (StopSignals::Requested()) {
                outcome.stopped = true;
                break;
            }
            const Exchange exchange = Send(i, expected);
            times.push_back(exchange.milliseconds);
            outcome.good += exchange.Good() ? 1 : 0;
            // Only the first bad exchange is kept, and it is described now because the next Send()
            // replaces the received bytes.
            if (!exchange.Good() && outcome.firstDifference.empty()) {
                outcome.firstDifference = ExchangeVerdict(exchange, expected);
                outcome.firstByteDifference = Difference(exchange, expected);
            }
            if (document) {
                document->Item(JsonLine(exchange, expected));
            } else {
                out << TextLine(exchange, expected) << '\n';
            }
            out.flush();
            // An unplugged module would fail every exchange after this one.
            if (exchange.driverFailed)
                break;
        }
        CloseFTDevice();
    } else {
        // With no exchange run, this tells an open that was cut short by a stop request from one
        // that failed by itself.
        outcome.stopped = StopSignals::Requested();
    }
    // Counted before the times are moved away on the next line. An exchange whose driver call
    // failed is included, as its time was stored before the loop ended.
    outcome.all = static_cast<std::uint32_t>(times.size());
    const Times summary = SummariseTimes(std::move(times));
    outcome.medianMs = summary.median;
    outcome.worstMs = summary.worst;
    // Every failed driver call was reported, the open's included.
    outcome.errors = failures.All();
    outcome.finishedAt = std::chrono::system_clock::now();

    if (document) {
        document->EndList();
        document->Line(JsonText::Object().Add(
            "summary", JsonText::Object()
                           .Add("good", JsonText::Integer(outcome.good))
                           .Add("all", JsonText::Integer(outcome.all))
                           .Add("median_ms", ConsoleText::JsonMilliseconds(outcome.medianMs))
                           .Add("worst_ms", ConsoleText::JsonMilliseconds(outcome.worstMs))
                           .Add("stopped", JsonText::Bool(outcome.stopped))
                           .Text()));
    } else if (outcome.all > 0) {
        // At least one exchange ran, so both times are set. A run of 10 that broke off after a
        // failed fourth exchange, the others good, prints "good 3/4" and ends with "stopped after
        // a failed driver call (10 asked)".
        out << "good " << outcome.good << '/' << outcome.all << ", median "
            << Milliseconds(*outcome.medianMs) << ", worst " << Milliseconds(*outcome.worstMs);
        if (outcome.stopped)
            out << ", stopped (" << options.count << " asked)";
        else if (outcome.all < options.count)
            out << ", stopped after a failed driver call (" << options.count << " asked)";
        out << '\n';
    }
    out.flush();
    // A test stopped before it said anything about the module has nothing
    // to keep: a row would count an attempt that never was.
    if (options.record && outcome.Tested())
        outcome.record = ConsoleRecord::Record(program, options, outcome, err);
    if (document) {
        // Kept or not, the document says so; --all's children are read back
        // from it.
        document->Line(JsonText::Object().Add("record", ConsoleText::JsonRecord(outcome.record)));
        // Written after the record is settled, because a record that could not be kept can change
        // the exit status. The failures are read afresh, since the reporter is still in place
        // while the record is made.
        document->End(ConsoleText::JsonFailures(failures.All()), ExitStatusOf(outcome));
    }
    return outcome;
}

int Test(const char *program, const CommandLine::Options &options, std::ostream &out,
         std::ostream &err)
{
    return ExitStatusOf(TestModule(program, options, out, err));
}

// The checks go from strongest to weakest: a run that tested nothing is no failure, then a record
// that fails the run outranks the verdict, even a pass, and only then does the verdict decide.
int ExitStatusOf(const TestOutcome &outcome)
{
    // A run stopped before it tested anything: nothing failed.
    if (!outcome.Tested())
        return ExitStatus::AllGood;
    if (outcome.record && outcome.record->FailsRun())
        return ExitStatus::NotRecorded;
    switch (outcome.GetVerdict()) {
    case Verdict::Pass:
        return ExitStatus::AllGood;
    case Verdict::Fail:
        return ExitStatus::AnswerDiffered;
    case Verdict::Error:
        // Leaves the switch for the return below it, which also covers a value that no case names.
        break;
    }
    return ExitStatus::DriverFailed;
}

} // namespace ConsoleRun
