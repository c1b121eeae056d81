// --list and --test on the simulated module: what they print, on which stream,
// and the exit status, for good modules and every way a module or a driver
// call can let the test down; and the JSON they print instead.

#include "ConsoleRun.h"
#include "ConsoleRunCapture.h"
#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "SimulatedDriver.h"
#include "StopSignals.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Sim = SimulatedDriver;
using Sim::Answer;
using Sim::Call;

namespace {

constexpr const char *Program = "usb-module-tester-demo";

using ConsoleRunCapture::Outcome;

// Every test runs the console code in this process against the simulated driver. Both the
// simulation and DeviceAccess keep their state outside the fixture, so that state is reset before
// and after each test; without this, modules, forced failures or an open handle from one test
// would show up in the next.
class ConsoleRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sim::Reset();
        DeviceAccess::ResetState();
        DeviceAccess::UseDriver(&Sim::Driver());
    }

    // The checks come before the resets so that they see what the test itself left behind.
    void TearDown() override
    {
        // Nothing is left open, and the window's boxes are back in place.
        EXPECT_EQ(Sim::OpenHandles(), 0u);
        // Setting a reporter returns the one it replaces, so putting in an empty one both reads
        // what the run left and clears it. A run that swaps in its own reporter has to restore the
        // earlier one, which here is empty.
        const DeviceAccess::ErrorReporter previous = DeviceAccess::SetErrorReporter({});
        EXPECT_FALSE(previous) << "the run left its own error reporter behind";
        DeviceAccess::ResetState();
        Sim::Reset();
    }

    // A count of one is enough for tests that look at a single exchange, and for --list, whose
    // expected output here does not depend on it.
    static CommandLine::Options Options(CommandLine::Action action, std::uint32_t count = 1)
    {
        return ConsoleRunCapture::ModuleOptions(action, count);
    }

    static Outcome Go(const CommandLine::Options &options)
    {
        return ConsoleRunCapture::Run(Program, options);
    }

    // Parses the whole of standard output, so anything printed before or after the document is a
    // parse error. The checks are EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value; on bad JSON the caller gets an empty object and its own
    // checks fail in turn.
    static QJsonObject Json(const Outcome &run)
    {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError)
            << error.errorString().toStdString() << "\n"
            << run.out;
        EXPECT_TRUE(document.isObject());
        return document.object();
    }
};

using ConsoleRunCapture::WithoutTimes;

// Builds a module that differs from the default only in how it answers, so it keeps the
// description, serial number and location the tests expect: "uniwersalny modul usb", UMU00001 and
// 1-1. The partial count goes with Answer::Partial and the reply with Answer::Fixed; the rows for
// other answers leave them at their defaults.
Sim::Module ModuleAnswering(Answer answer, std::uint32_t partialCount = 0,
                            std::vector<std::uint8_t> reply = {})
{
    Sim::Module module;
    module.answer = answer;
    module.partialCount = partialCount;
    module.fixedReply = std::move(reply);
    return module;
}

TEST_F(ConsoleRunTest, TestPrintsEachExchangeAndTheVerdict)
{
    // The test block is the 32 bytes 0x30 to 0x4f, so byte 5 is 0x35. Changing that one byte gives
    // an answer of the right length whose first difference is at offset 5.
    std::vector<std::uint8_t> differing = ModuleSetup::TestBlock();
    differing[5] = 0x00;
    // Offsets in the messages count from zero. A module that returns 20 bytes has delivered
    // offsets 0 to 19, so the first missing one is 20, and its expected value is 0x30 + 20 = 0x44.
    // An answer that is short, absent or different ends with AnswerDiffered and leaves standard
    // error empty, as no driver call has failed.
    const struct {
        const char *what;
        Sim::Module module;
        int count;
        int status;
        const char *out;
    } cases[] = {
        {"a module that loops back", ModuleAnswering(Answer::Echo), 3,
         ConsoleRun::ExitStatus::AllGood,
         "1: sent 32, received 32, T ms, ok\n"
         "2: sent 32, received 32, T ms, ok\n"
         "3: sent 32, received 32, T ms, ok\n"
         "good 3/3, median T ms, worst T ms\n"},
        {"a silent module", ModuleAnswering(Answer::Silent), 1,
         ConsoleRun::ExitStatus::AnswerDiffered,
         "1: sent 32, received 0, T ms, byte 0 missing (0x30 expected)\n"
         "good 0/1, median T ms, worst T ms\n"},
        {"part of the block", ModuleAnswering(Answer::Partial, 20), 2,
         ConsoleRun::ExitStatus::AnswerDiffered,
         "1: sent 32, received 20, T ms, byte 20 missing (0x44 expected)\n"
         "2: sent 32, received 20, T ms, byte 20 missing (0x44 expected)\n"
         "good 0/2, median T ms, worst T ms\n"},
        {"another byte", ModuleAnswering(Answer::Fixed, 0, differing), 1,
         ConsoleRun::ExitStatus::AnswerDiffered,
         "1: sent 32, received 32, T ms, byte 5 is 0x00, 0x35 expected\n"
         "good 0/1, median T ms, worst T ms\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sim::Reset();
        Sim::SetModules({c.module});
        const Outcome run =
            Go(Options(CommandLine::Action::Test, static_cast<std::uint32_t>(c.count)));
        // Real times vary from run to run, so they are replaced by T before the text is compared.
        EXPECT_EQ(WithoutTimes(run.out), c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
    }
}

TEST_F(ConsoleRunTest, TestMakesTheWindowsCallsInTheWindowsOrder)
{
    // Empties the log so that the comparison below covers the run's own calls and nothing made
    // before it.
    Sim::ClearCallLog();
    // Two exchanges show which calls repeat: the listing, the open and the four settings happen
    // once, and only the Write and Read pair comes twice before the single Close.
    Go(Options(CommandLine::Action::Test, 2));
    std::vector<Call> calls;
    for (const Sim::CallRecord &record : Sim::CallLog())
        calls.push_back(record.call);
    // Devices' listing first, to know which module it tests; then Open,
    // Send and Close's calls.
    EXPECT_EQ(calls,
              (std::vector<Call>{Call::CountDevices, Call::ListDescription, Call::ListSerialNumber,
                                 Call::ListLocation, Call::Open, Call::SetDataCharacteristics,
                                 Call::SetFlowControl, Call::SetTimeouts, Call::SetDivisor,
                                 Call::Write, Call::Read, Call::Write, Call::Read, Call::Close}));
    // The run has already closed the module by now; the simulated link still holds the settings it
    // was given, so they can be read afterwards.
    const Sim::LinkState link = Sim::Link();
    EXPECT_EQ(link.baud, 250000u);
    EXPECT_EQ(link.readTimeoutMs, 100u);
    EXPECT_EQ(link.writeTimeoutMs, 100u);
}

TEST_F(ConsoleRunTest, TestComparesWithTheExpectedAnswerAndOpensTheDescribedModule)
{
    Sim::Module other = ModuleAnswering(Answer::Fixed, 0, {'O', 'K'});
    other.description = "inny modul";
    // The module that echoes stands first on purpose. A run that ignored the description and took
    // the first module would receive 32 bytes instead of 2.
    Sim::SetModules({ModuleAnswering(Answer::Echo), other});
    CommandLine::Options options = Options(CommandLine::Action::Test);
    options.description = "inny modul";
    // The expected answer replaces the test block only in the comparison: 32 bytes still go out,
    // and the 2 bytes that come back count as a complete answer.
    options.expect = {'O', 'K'};
    Outcome run = Go(options);
    EXPECT_EQ(WithoutTimes(run.out), "1: sent 32, received 2, T ms, ok\n"
                                     "good 1/1, median T ms, worst T ms\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AllGood);

    // Only the case of the second letter changes, 'K' (0x4b) against 'k' (0x6b), which shows that
    // bytes are compared exactly and that the received value is named before the expected one.
    options.expect = {'O', 'k'};
    run = Go(options);
    EXPECT_EQ(WithoutTimes(run.out), "1: sent 32, received 2, T ms, byte 1 is 0x4b, 0x6b expected\n"
                                     "good 0/1, median T ms, worst T ms\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AnswerDiffered);
}

TEST_F(ConsoleRunTest, FailedDriverCallsPrintTheBoxesTextsAndEndWithStatusTwo)
{
    // Any failed driver call gives status DriverFailed, even when the exchanges were good: a
    // refused divisor or a failed close still prints good 2/2. A failed write or read ends the
    // run, but its exchange keeps its line and is counted, hence 0/1 with 2 asked. A failed open
    // leaves standard output empty, with no summary line.
    const struct {
        const char *what;
        Call call;
        DeviceStatus status;
        const char *err;
        const char *out;
    } cases[] = {
        {"no such module", Call::Open, Status::DeviceNotFound,
         "Open_USB_Device_By_Device_Description - Device Not Found....\n", ""},
        {"a setting refused", Call::SetDivisor, Status::InvalidParameter,
         "FT_SetDivisor - Invalid Parameter ...\n",
         "1: sent 32, received 32, T ms, ok\n2: sent 32, received 32, T ms, ok\n"
         "good 2/2, median T ms, worst T ms\n"},
        {"the write fails: no more exchanges", Call::Write, Status::IoError,
         "FT_Write - General IO Error...\n",
         "1: sent 0, received 0, T ms, driver call failed\n"
         "good 0/1, median T ms, worst T ms, stopped after a failed driver call (2 asked)\n"},
        {"the read fails", Call::Read, Status::IoError, "FT_Read - General IO Error...\n",
         "1: sent 32, received 0, T ms, driver call failed\n"
         "good 0/1, median T ms, worst T ms, stopped after a failed driver call (2 asked)\n"},
        {"the close fails", Call::Close, Status::IoError, "FT_Close - General IO Error...\n",
         "1: sent 32, received 32, T ms, ok\n2: sent 32, received 32, T ms, ok\n"
         "good 2/2, median T ms, worst T ms\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sim::Reset();
        Sim::FailCall(c.call, c.status);
        const Outcome run = Go(Options(CommandLine::Action::Test, 2));
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(WithoutTimes(run.out), c.out);
        EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);
        // The forced failure is lifted before the extra close below, which has to get through to
        // the simulated module to release its handle.
        Sim::ClearFailures();
        // The simulated close that fails keeps the module open: let it go.
        if (c.call == Call::Close)
            DeviceAccess::CloseFTDevice();
        // Checked inside the loop so that a handle left open is reported under the row that left
        // it, not hidden by the next row's reset.
        EXPECT_EQ(Sim::OpenHandles(), 0u);
    }
}

TEST_F(ConsoleRunTest, ModuleUnpluggedMidTestStopsTheRun)
{
    int reads = 0;
    // The module goes away during the second read, yet that exchange still gets its 32 bytes. The
    // third is therefore the first to fail, and the summary reads 2 of 3 with 5 asked.
    Sim::SetCallObserver([&reads](const Sim::CallRecord &record) {
        if (record.call == Call::Read && ++reads == 2)
            Sim::Unplug();
    });
    const Outcome run = Go(Options(CommandLine::Action::Test, 5));
    // The observer refers to the local counter, so it is taken out before that counter goes out of
    // scope.
    Sim::SetCallObserver({});
    EXPECT_EQ(WithoutTimes(run.out),
              "1: sent 32, received 32, T ms, ok\n2: sent 32, received 32, T ms, ok\n"
              "3: sent 0, received 0, T ms, driver call failed\n"
              "good 2/3, median T ms, worst T ms, stopped after a failed driver call (5 asked)\n");
    // Both lines come from the third exchange: the read is still tried after the failed write, and
    // with the module gone it fails too. Closing the unplugged module adds no line of its own.
    EXPECT_EQ(run.err, "FT_Write - General IO Error...\nFT_Read - General IO Error...\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);
}

// What a run came to, as a run over several modules and the records take it.
TEST_F(ConsoleRunTest, TestModuleSaysWhatTheRunCameTo)
{
    const struct {
        const char *what;
        Sim::Module module;
        std::optional<Call> failing;
        Verdict verdict;
        // The second number counts exchanges begun, not exchanges asked for. With 3 asked, a
        // failing read gives 0 of 1, because the run stops there, and a failing open gives 0 of 0.
        std::uint32_t good, all;
        // The same words the exchange line prints after its time; empty when every exchange was
        // good or none took place.
        const char *firstDifference;
        std::vector<std::string> errors;
    } cases[] = {
        {"a module that loops back",
         ModuleAnswering(Answer::Echo),
         std::nullopt,
         Verdict::Pass,
         3,
         3,
         "",
         {}},
        {"part of the block",
         ModuleAnswering(Answer::Partial, 20),
         std::nullopt,
         Verdict::Fail,
         0,
         3,
         "byte 20 missing (0x44 expected)",
         {}},
        {"the read fails",
         ModuleAnswering(Answer::Echo),
         Call::Read,
         Verdict::Error,
         0,
         1,
         "driver call failed",
         {"FT_Read - General IO Error..."}},
        {"no module answers the open",
         ModuleAnswering(Answer::Echo),
         Call::Open,
         Verdict::Error,
         0,
         0,
         "",
         {"Open_USB_Device_By_Device_Description - General IO Error..."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sim::Reset();
        Sim::SetModules({c.module});
        if (c.failing)
            Sim::FailCall(*c.failing, Status::IoError);
        std::ostringstream out;
        std::ostringstream err;
        // Taken just before the call, so that the start time can be shown to belong to this run
        // and not to be a default value.
        const auto before = std::chrono::system_clock::now();
        const TestOutcome outcome =
            ConsoleRun::TestModule(Program, Options(CommandLine::Action::Test, 3), out, err);
        EXPECT_EQ(outcome.GetVerdict(), c.verdict);
        EXPECT_EQ(outcome.description, "uniwersalny modul usb");
        // The serial number and location are expected in every row, also where the open fails,
        // because the modules are listed before one is opened.
        EXPECT_EQ(outcome.serialNumber, "UMU00001");
        EXPECT_EQ(outcome.location, "1-1");
        EXPECT_EQ(outcome.count, 3u);
        EXPECT_EQ(outcome.good, c.good);
        EXPECT_EQ(outcome.all, c.all);
        // A median exists exactly when at least one exchange was begun. An exchange that ended in
        // a failed driver call counts as well, so the row with the failing read has one.
        EXPECT_EQ(outcome.medianMs.has_value(), c.all > 0);
        EXPECT_EQ(outcome.firstDifference, c.firstDifference);
        std::vector<std::string> errors;
        for (const DeviceAccess::ErrorReport &report : outcome.errors)
            errors.push_back(report.text);
        EXPECT_EQ(errors, c.errors);
        EXPECT_LE(before, outcome.startedAt);
        EXPECT_LE(outcome.startedAt, outcome.finishedAt);
        // Pass, Fail and Error map one to one to exit statuses 0, 1 and 2.
        EXPECT_EQ(ConsoleRun::ExitStatusOf(outcome),
                  c.verdict == Verdict::Pass   ? ConsoleRun::ExitStatus::AllGood
                  : c.verdict == Verdict::Fail ? ConsoleRun::ExitStatus::AnswerDiffered
                                               : ConsoleRun::ExitStatus::DriverFailed);
        Sim::ClearFailures();
    }
}

TEST_F(ConsoleRunTest, TestJsonIsOneDocumentWithEveryExchange)
{
    // A partial answer makes every exchange differ, so the document has a first difference to
    // check while its list of driver errors stays empty.
    Sim::SetModules({ModuleAnswering(Answer::Partial, 20)});
    CommandLine::Options options = Options(CommandLine::Action::Test, 2);
    options.json = true;
    const Outcome run = Go(options);
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AnswerDiffered);
    const QJsonObject json = Json(run);

    // QJsonObject returns its keys sorted, so the list here is alphabetical whatever order the
    // writer used. Comparing the whole list also catches a key that is added or dropped, so a
    // change to the document's shape has to be made here too.
    EXPECT_EQ(json.keys(), (QStringList{"count", "description", "driver", "errors", "exchanges",
                                        "exit_status", "expected", "location", "port", "program",
                                        "record", "serial_number", "summary"}));
    EXPECT_TRUE(json["record"].isNull()) << "no --record";
    EXPECT_EQ(json["serial_number"].toString(), QStringLiteral("UMU00001"));
    EXPECT_EQ(json["location"].toString(), QStringLiteral("1-1"));
    EXPECT_TRUE(json["port"].isNull()) << "the simulated module names no port";
    EXPECT_EQ(json["program"].toString(), QString::fromLatin1(Program));
    EXPECT_EQ(json["driver"].toString(), QStringLiteral("simulated module"));
    EXPECT_EQ(json["description"].toString(), QStringLiteral("uniwersalny modul usb"));
    EXPECT_EQ(json["count"].toInt(), 2);
    // The expected answer is written as plain hex, two digits a byte: 64 digits for the 32 bytes
    // from 0x30 to 0x4f.
    EXPECT_EQ(json["expected"].toString(),
              QStringLiteral("303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f"));
    EXPECT_EQ(json["exit_status"].toInt(), 1);
    EXPECT_EQ(json["errors"].toArray(), QJsonArray());

    const QJsonArray exchanges = json["exchanges"].toArray();
    ASSERT_EQ(exchanges.size(), 2);
    for (int i = 0; i < exchanges.size(); ++i) {
        const QJsonObject e = exchanges[i].toObject();
        EXPECT_EQ(e.keys(), (QStringList{"driver_failed", "first_difference", "index", "ok",
                                         "received", "sent", "time_ms"}));
        // Exchanges count from one, as in the printed lines, whereas the modules in the --list
        // document count from zero.
        EXPECT_EQ(e["index"].toInt(), i + 1);
        EXPECT_EQ(e["sent"].toInt(), 32);
        EXPECT_EQ(e["received"].toInt(), 20);
        EXPECT_GT(e["time_ms"].toDouble(), 0.0);
        // Compared as a JSON value because toBool() would also give false for a missing key or one
        // of another type.
        EXPECT_EQ(e["ok"], QJsonValue(false));
        EXPECT_EQ(e["driver_failed"], QJsonValue(false));
        const QJsonObject difference = e["first_difference"].toObject();
        EXPECT_EQ(difference["offset"].toInt(), 20);
        EXPECT_EQ(difference["expected"].toInt(), 0x44);
        // The byte at offset 20 never arrived, so the key must be there and hold null. A missing
        // key would be undefined, which isNull() does not accept, and a zero would look like a
        // received 0x00.
        EXPECT_TRUE(difference["received"].isNull());
    }
    const QJsonObject summary = json["summary"].toObject();
    EXPECT_EQ(summary.keys(), (QStringList{"all", "good", "median_ms", "stopped", "worst_ms"}));
    EXPECT_EQ(summary["stopped"], QJsonValue(false));
    EXPECT_EQ(summary["good"].toInt(), 0);
    EXPECT_EQ(summary["all"].toInt(), 2);
    EXPECT_GT(summary["median_ms"].toDouble(), 0.0);
    EXPECT_GE(summary["worst_ms"].toDouble(), summary["median_ms"].toDouble());
}

TEST_F(ConsoleRunTest, TestJsonOfAFailedRunCarriesTheFailures)
{
    // With nothing attached the open fails, so this covers a run without a single exchange: the
    // document must still be complete, with empty and null values where results would be.
    Sim::SetModules({});
    CommandLine::Options options = Options(CommandLine::Action::Test);
    options.json = true;
    const Outcome run = Go(options);
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);
    // In JSON mode the failure is still printed as text on standard error, besides being listed in
    // the document.
    EXPECT_EQ(run.err, "Open_USB_Device_By_Device_Description - Device Not Found....\n");
    const QJsonObject json = Json(run);
    EXPECT_EQ(json["exchanges"].toArray(), QJsonArray());
    EXPECT_EQ(json["summary"].toObject()["all"].toInt(), 0);
    // No exchange means no median; null keeps that apart from a measured time of zero.
    EXPECT_TRUE(json["summary"].toObject()["median_ms"].isNull());
    EXPECT_EQ(json["errors"].toArray(),
              (QJsonArray{QJsonObject{
                  {"text", "Open_USB_Device_By_Device_Description - Device Not Found...."},
                  {"reason", QJsonValue::Null}}}));
    EXPECT_EQ(json["exit_status"].toInt(), 2);
}

TEST_F(ConsoleRunTest, ListPrintsEveryModule)
{
    Sim::Module second;
    second.description = "modu\xb3 \xb9"; // "moduł ą" in the module's code page
    second.serialNumber = "UMU00002";
    second.location = "1-4.2";
    // The first module is left at the simulation's defaults, which supply the first row below.
    Sim::SetModules({Sim::Module{}, second});
    Outcome run = Go(Options(CommandLine::Action::List));
    // The columns are index, description, serial number and location, two spaces apart. The
    // description comes out converted from the module's code page, so its single byte 0xb3 is
    // printed as the letter ł.
    EXPECT_EQ(run.out, "0  uniwersalny modul usb  UMU00001  1-1\n"
                       "1  moduł ą  UMU00002  1-4.2\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AllGood);

    CommandLine::Options options = Options(CommandLine::Action::List);
    options.json = true;
    run = Go(options);
    const QJsonObject json = Json(run);
    EXPECT_EQ(json.keys(), (QStringList{"driver", "errors", "exit_status", "modules", "program"}));
    const QJsonArray modules = json["modules"].toArray();
    ASSERT_EQ(modules.size(), 2);
    // The whole object is compared, so an extra or missing key fails here as well as a wrong
    // value.
    EXPECT_EQ(modules[1].toObject(), (QJsonObject{{"index", 1},
                                                  {"description", QStringLiteral("moduł ą")},
                                                  {"serial_number", "UMU00002"},
                                                  {"location", "1-4.2"},
                                                  {"port", QJsonValue::Null}}));
    EXPECT_EQ(json["exit_status"].toInt(), 0);
}

TEST_F(ConsoleRunTest, ListWithoutModulesOrWithAFailingCountEndsWithStatusTwo)
{
    // An empty list is no driver error, so the message is the program's own, but it ends with the
    // same status as a failed call. It goes to standard error, which leaves standard output empty
    // for whoever reads the list.
    Sim::SetModules({});
    Outcome run = Go(Options(CommandLine::Action::List));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(Program) + ": no module found\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);

    // The reset brings the default module back, so the failing count is the only thing wrong in
    // the second half. The output then names the failed call and does not claim that no module was
    // found.
    Sim::Reset();
    Sim::FailCall(Call::CountDevices, Status::IoError);
    run = Go(Options(CommandLine::Action::List));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "GetFTDeviceCount - General IO Error...\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);
}

// A tray of modules with the same description: --serial and --location pick
// one, all that are given must match, and a module that matches none is
// never opened in its place.
TEST_F(ConsoleRunTest, SerialAndLocationChooseOfModulesWithTheSameDescription)
{
    // Three modules share the default description and differ in serial number (UMU00001 to
    // UMU00003) and location (1-1.1 to 1-1.3), so the description alone cannot tell them apart.
    std::vector<Sim::Module> tray(3);
    for (std::size_t i = 0; i < tray.size(); ++i) {
        tray[i].serialNumber = "UMU0000" + std::to_string(i + 1);
        tray[i].location = "1-1." + std::to_string(i + 1);
    }
    // The silent third module makes the choice visible in the exit status: picking it gives 1,
    // where the first two give 0.
    tray[2].answer = Answer::Silent;
    // Its serial number exists in the tray but belongs to another description. Asking for it must
    // fail, since the serial number narrows the choice by description and does not replace it.
    Sim::Module otherKind;
    otherKind.description = "inny modul";
    otherKind.serialNumber = "UMU00004";
    otherKind.location = "1-2";
    tray.push_back(otherKind);
    // An empty serial number or location stands for an option that was not given. When both are
    // given and no module has both, the error names the open by location.
    const struct {
        const char *what;
        const char *serialNumber, *location;
        int status;
        std::optional<std::size_t> opened; // which module's block went out
        const char *err;
    } cases[] = {
        {"by serial number", "UMU00002", "", 0, 1, ""},
        {"by location", "", "1-1.3", 1, 2, ""},
        {"by both", "UMU00001", "1-1.1", 0, 0, ""},
        {"both, of two modules", "UMU00001", "1-1.2", 2, std::nullopt,
         "Open_USB_Device_By_Location - Device Not Found....\n"
         "No attached module has the description \"uniwersalny modul usb\", the serial number "
         "\"UMU00001\" and the location \"1-1.2\".\n"},
        {"another description's serial number", "UMU00004", "", 2, std::nullopt,
         "Open_USB_Device_By_Serial_Number - Device Not Found....\n"
         "No attached module has the description \"uniwersalny modul usb\" and the serial "
         "number \"UMU00004\".\n"},
        {"a letter no module's code holds", "UMU\xe2\x82\xac\xe2\x98\x83", "", 2, std::nullopt,
         "Open_USB_Device_By_Serial_Number - Device Not Found....\n"
         // The reason is this system's 8-bit text, which may not hold the letters.
         "No attached module has the description \"uniwersalny modul usb\" and the serial "
         "number \"UMU"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs fresh links as well as the same modules: the first row writes to module
        // 1, and the second expects nothing written there.
        Sim::SetModules(tray);
        CommandLine::Options options = Options(CommandLine::Action::Test);
        options.serialNumber = QString::fromUtf8(c.serialNumber);
        options.location = QString::fromUtf8(c.location);
        std::ostringstream out;
        std::ostringstream err;
        const TestOutcome outcome = ConsoleRun::TestModule(Program, options, out, err);
        EXPECT_EQ(ConsoleRun::ExitStatusOf(outcome), c.status);
        // Only as much as the table gives is compared, because the last row's text stops just
        // before letters that may come out differently from system to system.
        EXPECT_EQ(err.str().substr(0, std::strlen(c.err)), c.err);
        // An empty optional differs from every index, so in rows that open nothing each module
        // must have an empty record of written bytes. With module 1 chosen, only index 1 must have
        // received something.
        for (std::size_t i = 0; i < tray.size(); ++i)
            EXPECT_EQ(Sim::Link(i).written.empty(), c.opened != i) << "module " << i;
        // The outcome must name the module that was really opened, not the first one with that
        // description.
        if (c.opened) {
            EXPECT_EQ(outcome.serialNumber, tray[*c.opened].serialNumber);
            EXPECT_EQ(outcome.location, tray[*c.opened].location);
        }
    }
}

// Where the driver cannot tell a location, --location says so and opens
// nothing rather than a module that may sit elsewhere.
TEST_F(ConsoleRunTest, LocationWithADriverThatCannotTellOne)
{
    DriverTable withoutLocations = Sim::Driver();
    // A null entry in the table is how a driver shows that it lacks this call; the other entries
    // remain those of the simulated driver.
    withoutLocations.locationOf = nullptr;
    DeviceAccess::UseDriver(&withoutLocations);
    CommandLine::Options options = Options(CommandLine::Action::Test);
    options.location = QStringLiteral("1-1");
    const Outcome run = Go(options);
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::DriverFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Open_USB_Device_By_Location - Not Supported...\n"
                       "The driver in use (simulated module) cannot tell which USB port a module "
                       "sits in: choose the module by --serial instead.\n");
    // The simulated module does sit at 1-1, the very place asked for, but with no way to confirm
    // it the run must leave it closed and send nothing.
    EXPECT_FALSE(Sim::Link().open);
    EXPECT_TRUE(Sim::Link().written.empty());

    // Listing still works with such a driver: the unknown location is printed as a dash and the
    // module keeps its row.
    const Outcome list = Go(Options(CommandLine::Action::List));
    EXPECT_EQ(list.out, "0  uniwersalny modul usb  UMU00001  -\n");
}

// A stop asked for between exchanges ends the run there, the module closed;
// what ran says the verdict, and a run stopped before any exchange is none.
TEST_F(ConsoleRunTest, AStopEndsTheRunAfterTheExchangeInProgress)
{
    int reads = 0;
    // The stop arrives in the middle of the second exchange, which is still finished and counted.
    // The run then ends with 2 of 2, status AllGood and the module closed, although 100 were asked
    // for.
    Sim::SetCallObserver([&reads](const Sim::CallRecord &record) {
        if (record.call == Call::Read && ++reads == 2)
            StopSignals::Request();
    });
    Outcome run = Go(Options(CommandLine::Action::Test, 100));
    Sim::SetCallObserver({});
    // A request stays in force until it is cleared, so without this the next run would stop before
    // its first exchange.
    StopSignals::Clear();
    EXPECT_EQ(WithoutTimes(run.out), "1: sent 32, received 32, T ms, ok\n"
                                     "2: sent 32, received 32, T ms, ok\n"
                                     "good 2/2, median T ms, worst T ms, stopped (100 asked)\n");
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AllGood);
    EXPECT_EQ(Sim::CallLog().back().call, Call::Close);

    // Here the stop comes during the first read, and that exchange gets 3 bytes of 32. Stopping
    // early must not hide the difference, so the status is still AnswerDiffered.
    Sim::SetModules({ModuleAnswering(Answer::Partial, 3)});
    Sim::SetCallObserver([](const Sim::CallRecord &record) {
        if (record.call == Call::Read)
            StopSignals::Request();
    });
    run = Go(Options(CommandLine::Action::Test, 100));
    Sim::SetCallObserver({});
    StopSignals::Clear();
    EXPECT_EQ(run.status, ConsoleRun::ExitStatus::AnswerDiffered);

    // Nor is it recorded: a row would count an attempt that never was (a
    // tray stopped as its children start would give every module one).
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CommandLine::Options recorded = Options(CommandLine::Action::Test, 100);
    recorded.record = true;
    recorded.database = DatabaseTarget::Target{DatabaseTarget::Kind::SQLite,
                                               folder.filePath(QStringLiteral("r.sqlite")),
                                               {}};
    // Requested before the run starts, so the run finds the stop already set and begins no
    // exchange.
    StopSignals::Request();
    std::ostringstream out;
    std::ostringstream err;
    const TestOutcome none = ConsoleRun::TestModule(Program, recorded, out, err);
    StopSignals::Clear();
    EXPECT_TRUE(none.stopped);
    EXPECT_FALSE(none.Tested());
    EXPECT_EQ(none.all, 0u);
    // With no exchange and no failed call there is nothing to hold against the module, so the
    // status is AllGood; Tested() is what tells this apart from a real pass.
    EXPECT_EQ(ConsoleRun::ExitStatusOf(none), ConsoleRun::ExitStatus::AllGood);
    EXPECT_EQ(Sim::OpenHandles(), 0u);
    EXPECT_FALSE(none.record);
    // The database file must not even be created, let alone given a row.
    EXPECT_FALSE(QFile::exists(recorded.database->sqlitePath));
    EXPECT_EQ(err.str(), "");

    // The same options with the stop cleared do write a record, which shows that the earlier run
    // left none because of the stop and not because of the target. Attempt 1 confirms that the
    // stopped run was not counted. The module still answers with 3 bytes, so a failing test is
    // recorded too.
    recorded.count = 1;
    const TestOutcome one = ConsoleRun::TestModule(Program, recorded, out, err);
    ASSERT_TRUE(one.record);
    EXPECT_EQ(one.record->keeping, Keeping::Recorded);
    EXPECT_EQ(one.record->attempt, 1);
}

// Needs neither driver nor module, so it does without the fixture.
TEST(ConsoleRunTimes, MedianAndWorst)
{
    const struct {
        // The times are given unsorted. An even number of them takes the mean of the middle two:
        // 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. One slow exchange of 100
        // among three of 1 moves the worst but not the median, and no times at all give neither
        // value.
        std::vector<double> times;
        std::optional<double> median, worst;
    } cases[] = {
        {{}, std::nullopt, std::nullopt},     {{5.0}, 5.0, 5.0},
        {{3.0, 1.0, 2.0}, 2.0, 3.0},          {{4.0, 1.0, 3.0, 2.0}, 2.5, 4.0},
        {{1.0, 100.0, 1.0, 1.0}, 1.0, 100.0},
    };
    for (const auto &c : cases) {
        const ConsoleRun::Times times = ConsoleRun::SummariseTimes(c.times);
        EXPECT_EQ(times.median, c.median);
        EXPECT_EQ(times.worst, c.worst);
    }
}

} // namespace
