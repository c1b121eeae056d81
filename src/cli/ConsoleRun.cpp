#include "ConsoleRun.h"

#include "ConsoleRecord.h"

#include "DeviceAccess.h"
#include "DeviceNames.h"
#include "JsonText.h"
#include "ModuleSetup.h"
#include "SafeText.h"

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
    explicit PrintedFailures(std::ostream &err)
        : previous_(
              DeviceAccess::SetErrorReporter([this, &err](const DeviceAccess::ErrorReport &r) {
                  err << r.text << '\n';
                  if (!r.reason.empty())
                      err << SafeText::LocalForTerminal(r.reason) << '\n';
                  err.flush();
                  failures_.push_back(r);
              }))
    {}
    ~PrintedFailures() { DeviceAccess::SetErrorReporter(std::move(previous_)); }
    PrintedFailures(const PrintedFailures &) = delete;
    PrintedFailures &operator=(const PrintedFailures &) = delete;

    bool Any() const { return !failures_.empty(); }
    const std::vector<DeviceAccess::ErrorReport> &All() const { return failures_; }

private:
    DeviceAccess::ErrorReporter previous_;
    std::vector<DeviceAccess::ErrorReport> failures_;
};

// --- Texts -----------------------------------------------------------------------

std::string DriverName()
{
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    return driver != nullptr && driver->name != nullptr ? driver->name : "none";
}

// Texts of this system's 8-bit code page as JSON strings.
std::string JsonLocal(const std::string &localText)
{
    return JsonText::String(QString::fromLocal8Bit(localText));
}

// Module names in their driver's code, exactly.
std::string JsonName(const std::string &name)
{
    return JsonText::String(DeviceNames::AsText(name));
}

std::string JsonFailures(const PrintedFailures &failures)
{
    std::vector<std::string> items;
    for (const auto &failure : failures.All())
        items.push_back(
            JsonText::Object()
                .Add("text", JsonLocal(failure.text))
                .Add("reason", failure.reason.empty() ? JsonText::Null : JsonLocal(failure.reason))
                .Text());
    return JsonText::Array(items);
}

// The program and its driver, which every document starts with.
JsonText::Document JsonDocument(std::ostream &out, const char *program)
{
    return {out, QString::fromLocal8Bit(program), QString::fromLocal8Bit(DriverName())};
}

// What a module or the system names, on a terminal line.
std::string Name(const std::string &name) { return DeviceNames::ForTerminal(name); }
std::string Local(const std::string &localText) { return SafeText::LocalForTerminal(localText); }

std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string ByteText(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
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

    bool Good() const { return !driverFailed && !differsAt; }
};

// A "Send" as the window makes it, timed, its answer held against `expected`.
Exchange Send(std::uint32_t index, const std::vector<std::uint8_t> &expected)
{
    using namespace DeviceAccess;
    Exchange exchange;
    exchange.index = index;
    const auto start = std::chrono::steady_clock::now();
    exchange.sent = WriteFTDeviceBuffer(ModuleSetup::TestBlockSize);
    exchange.driverFailed = LastIOStatus != Status::Ok;
    exchange.received = ReadFTDeviceBuffer(static_cast<std::uint32_t>(expected.size()));
    exchange.driverFailed = exchange.driverFailed || LastIOStatus != Status::Ok;
    exchange.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    const auto mismatch = std::mismatch(expected.begin(), expected.end(), ReceiveBuffer,
                                        ReceiveBuffer + exchange.received);
    if (mismatch.first != expected.end())
        exchange.differsAt = static_cast<std::uint32_t>(mismatch.first - expected.begin());
    return exchange;
}

std::string ExchangeVerdict(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    if (e.driverFailed)
        return "driver call failed";
    if (!e.differsAt)
        return "ok";
    const std::uint32_t at = *e.differsAt;
    if (at >= e.received)
        return "byte " + std::to_string(at) + " missing (" + ByteText(expected[at]) + " expected)";
    return "byte " + std::to_string(at) + " is " + ByteText(DeviceAccess::ReceiveBuffer[at]) +
           ", " + ByteText(expected[at]) + " expected";
}

std::string TextLine(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    return std::to_string(e.index) + ": sent " + std::to_string(e.sent) + ", received " +
           std::to_string(e.received) + ", " + Milliseconds(e.milliseconds) + ", " +
           ExchangeVerdict(e, expected);
}

std::string JsonLine(const Exchange &e, const std::vector<std::uint8_t> &expected)
{
    std::string difference = JsonText::Null;
    if (e.differsAt) {
        const std::uint32_t at = *e.differsAt;
        difference = JsonText::Object()
                         .Add("offset", JsonText::Integer(at))
                         .Add("expected", JsonText::Integer(expected[at]))
                         .Add("received", at < e.received
                                              ? JsonText::Integer(DeviceAccess::ReceiveBuffer[at])
                                              : JsonText::Null)
                         .Text();
    }
    return JsonText::Object()
        .Add("index", JsonText::Integer(e.index))
        .Add("sent", JsonText::Integer(e.sent))
        .Add("received", JsonText::Integer(e.received))
        .Add("time_ms", JsonText::Number(e.milliseconds))
        .Add("ok", JsonText::Bool(e.Good()))
        .Add("driver_failed", JsonText::Bool(e.driverFailed))
        .Add("first_difference", difference)
        .Text();
}

} // namespace

Times SummariseTimes(std::vector<double> milliseconds)
{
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
    using namespace DeviceAccess;
    PrintedFailures failures(err);
    struct Listed {
        std::string description, serialNumber, port;
    };
    std::vector<Listed> modules;
    DeviceCount = 0;
    if (GetFTDeviceCount() == Status::Ok) {
        for (std::uint32_t i = 0; i < DeviceCount; ++i) {
            Listed module;
            const DeviceStatus description = GetFTDeviceDescription(i);
            // No module at this index: the count said more than there are
            // (one unplugged since, or a driver's count gone wrong, up to
            // 4294967295). The listing ends here, its failure printed.
            if (description == Status::DeviceNotFound)
                break;
            if (description == Status::Ok)
                module.description = DeviceString;
            if (GetFTDeviceSerialNo(i) == Status::Ok)
                module.serialNumber = DeviceString;
            module.port = DevicePortName(i);
            modules.push_back(std::move(module));
        }
    }
    DeviceString.clear();
    const bool noModule = !failures.Any() && modules.empty();
    if (noModule)
        err << program << ": no module found\n";
    const int status = failures.Any() || noModule ? ExitStatus::DriverFailed : ExitStatus::AllGood;

    if (options.json) {
        JsonText::Document document = JsonDocument(out, program);
        document.BeginList("modules");
        for (std::size_t i = 0; i < modules.size(); ++i) {
            const Listed &m = modules[i];
            document.Item(JsonText::Object()
                              .Add("index", JsonText::Integer(i))
                              .Add("description", JsonName(m.description))
                              .Add("serial_number", JsonName(m.serialNumber))
                              .Add("port", m.port.empty() ? JsonText::Null : JsonLocal(m.port))
                              .Text());
        }
        document.EndList();
        document.End(JsonFailures(failures), status);
        return status;
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Listed &m = modules[i];
        out << i << "  " << Name(m.description) << "  " << Name(m.serialNumber);
        if (!m.port.empty())
            out << "  " << Local(m.port);
        out << '\n';
    }
    return status;
}

TestOutcome TestModule(const char *program, const CommandLine::Options &options, std::ostream &out,
                       std::ostream &err)
{
    using namespace DeviceAccess;
    TestOutcome outcome;
    outcome.startedAt = std::chrono::system_clock::now();
    outcome.description = options.description;
    outcome.count = options.count;
    PrintedFailures failures(err);
    ModuleSetup::FillTestBlock();
    const std::vector<std::uint8_t> expected =
        !options.expect.empty() ? options.expect : ModuleSetup::TestBlock();

    std::optional<JsonText::Document> document;
    if (options.json) {
        document.emplace(JsonDocument(out, program));
        document->Line(JsonText::Object()
                           .Add("description", JsonLocal(options.description))
                           .Add("count", JsonText::Integer(options.count))
                           .Add("expected", JsonLocal(Hex(expected))));
        document->BeginList("exchanges");
    }

    std::vector<double> times;
    if (Open_USB_Device_By_Device_Description(options.description) == Status::Ok) {
        // Set up as "Open" does: a setting that fails is printed, and the
        // exchanges still run so the run shows what the module does.
        ModuleSetup::SetUpLink();
        for (std::uint32_t i = 1; i <= options.count; ++i) {
            const Exchange exchange = Send(i, expected);
            times.push_back(exchange.milliseconds);
            outcome.good += exchange.Good() ? 1 : 0;
            if (!exchange.Good() && outcome.firstDifference.empty())
                outcome.firstDifference = ExchangeVerdict(exchange, expected);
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
    }
    outcome.all = static_cast<std::uint32_t>(times.size());
    const Times summary = SummariseTimes(std::move(times));
    outcome.medianMs = summary.median;
    outcome.worstMs = summary.worst;
    // Every failed driver call was reported, the open's included.
    outcome.errors = failures.All();
    outcome.finishedAt = std::chrono::system_clock::now();
    const int status = ExitStatusOf(outcome);

    if (document) {
        const auto number = [](const std::optional<double> &ms) {
            return ms ? JsonText::Number(*ms) : std::string(JsonText::Null);
        };
        document->EndList();
        document->Line(
            JsonText::Object().Add("summary", JsonText::Object()
                                                  .Add("good", JsonText::Integer(outcome.good))
                                                  .Add("all", JsonText::Integer(outcome.all))
                                                  .Add("median_ms", number(outcome.medianMs))
                                                  .Add("worst_ms", number(outcome.worstMs))
                                                  .Text()));
        document->End(JsonFailures(failures), status);
    } else if (outcome.all > 0) {
        out << "good " << outcome.good << '/' << outcome.all << ", median "
            << Milliseconds(*outcome.medianMs) << ", worst " << Milliseconds(*outcome.worstMs);
        if (outcome.all < options.count)
            out << ", stopped after a failed driver call (" << options.count << " asked)";
        out << '\n';
    }
    return outcome;
}

int Test(const char *program, const CommandLine::Options &options, std::ostream &out,
         std::ostream &err)
{
    const TestOutcome outcome = TestModule(program, options, out, err);
    const int status = ExitStatusOf(outcome);
    return options.record ? ConsoleRecord::Record(program, options, outcome, status, err) : status;
}

int ExitStatusOf(const TestOutcome &outcome)
{
    switch (outcome.GetVerdict()) {
    case Verdict::Pass:
        return ExitStatus::AllGood;
    case Verdict::Fail:
        return ExitStatus::AnswerDiffered;
    case Verdict::Error:
        break;
    }
    return ExitStatus::DriverFailed;
}

} // namespace ConsoleRun
