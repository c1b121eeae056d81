// --all and --watch's own printing, from the outcomes the children report:
// one line per module, one JSON object per module (with its time for the
// watch); and a watch whose listing keeps failing, which says so once. The
// runs with children are in the program tests and the test bed.

#include "TrayRun.h"
#include "ConsoleRunCapture.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "StopSignals.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace Sim = SimulatedDriver;

namespace {

// Fills an outcome whose numbers agree with the verdict asked for: a pass has 2 good of 2, a
// failure or an error has 0. The verdict itself is not stored, so the PASS, FAIL or ERROR the
// tests expect has to be worked out from these fields.
TestOutcome Outcome(Verdict verdict)
{
    TestOutcome outcome;
    outcome.description = "uniwersalny modul usb";
    outcome.serialNumber = "UMU00002";
    outcome.location = "1-1.2";
    outcome.port = "/dev/ttyUSB1";
    outcome.count = 2;
    outcome.all = 2;
    outcome.good = verdict == Verdict::Pass ? 2 : 0;
    outcome.medianMs = 2.5;
    outcome.worstMs = 3.25;
    // Offset 20, 0x44 expected and nothing received: the empty third value is what turns into
    // "byte 20 missing (0x44 expected)" in the text and a null "received" in the JSON.
    if (verdict == Verdict::Fail) {
        outcome.firstByteDifference = TestOutcome::ByteDifference{20, 0x44, std::nullopt};
        outcome.firstDifference = outcome.firstByteDifference->Text();
    }
    // The run broke off: two exchanges were asked for and one was made, so the line shows 0/1 and
    // not 0/2.
    if (verdict == Verdict::Error) {
        outcome.all = 1;
        outcome.errors.push_back({"FT_Read - General IO Error...", "the module was unplugged"});
    }
    return outcome;
}

// Works on its own copy of the outcome and attaches a record fate whose details fit the keeping,
// so one base outcome serves every case.
TestOutcome Recorded(TestOutcome outcome, Keeping keeping)
{
    RecordFate fate;
    fate.keeping = keeping;
    fate.database = "postgresql://line@db.example/results";
    // Only a recorded outcome has an attempt number. The 0 given to the others means none, and the
    // JSON of a waiting record must show it as null, not as 0.
    fate.attempt = keeping == Keeping::Recorded ? 3 : 0;
    fate.waiting = keeping == Keeping::WaitingForUpload ? 2 : 0;
    if (keeping != Keeping::Recorded)
        fate.problem = "postgresql://line@db.example/results: Connection refused";
    outcome.record = fate;
    return outcome;
}

// Gives each test a fresh simulated driver behind the device layer, and takes away what a watch
// may leave: the call observer and a stop request.
class TrayRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sim::Reset();
        DeviceAccess::ResetState();
        // Has to come after ResetState, which leaves the layer without a driver.
        DeviceAccess::UseDriver(&Sim::Driver());
    }
    void TearDown() override
    {
        // The watch test's observer refers to a local counter of that test, so it must be gone
        // before anything here could call the driver again.
        Sim::SetCallObserver({});
        // A stop request left standing would end the next watch in this process at once.
        StopSignals::Clear();
        DeviceAccess::ResetState();
        Sim::Reset();
    }
};

TEST_F(TrayRunTest, OneLinePerModule)
{
    // Everything that can be absent is taken out. With no exchange and no error text left, the
    // verdict must still be ERROR: a test that exchanged nothing has not passed.
    TestOutcome unnamed = Outcome(Verdict::Error);
    unnamed.location.clear();
    unnamed.serialNumber.clear();
    unnamed.errors.clear();
    unnamed.all = 0;
    // An empty time prints as "-", which keeps it apart from a measured time of 0.000 ms.
    unnamed.medianMs.reset();
    unnamed.worstMs.reset();
    const struct {
        TestOutcome outcome;
        const char *line;
    } cases[] = {
        {Outcome(Verdict::Pass), "1-1.2  UMU00002  PASS  2/2  2.500 ms  3.250 ms"},
        {Outcome(Verdict::Fail),
         "1-1.2  UMU00002  FAIL  0/2  2.500 ms  3.250 ms  byte 20 missing (0x44 expected)"},
        {Outcome(Verdict::Error),
         "1-1.2  UMU00002  ERROR  0/1  2.500 ms  3.250 ms  FT_Read - General IO Error..."},
        // A driver that tells no location, a module without a serial number
        // and a test without an exchange.
        {unnamed, "-  -  ERROR  0/0  -  -"},
        // A record not kept says so (why, on standard error once); one kept
        // or waiting for the server adds nothing.
        {Recorded(Outcome(Verdict::Fail), Keeping::NotRecorded),
         "1-1.2  UMU00002  FAIL  0/2  2.500 ms  3.250 ms  byte 20 missing (0x44 expected)  not "
         "recorded"},
        {Recorded(Outcome(Verdict::Pass), Keeping::WaitingForUpload),
         "1-1.2  UMU00002  PASS  2/2  2.500 ms  3.250 ms"},
        {Recorded(Outcome(Verdict::Pass), Keeping::Recorded),
         "1-1.2  UMU00002  PASS  2/2  2.500 ms  3.250 ms"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TrayRun::TextLine(c.outcome), c.line);
    }
}

TEST_F(TrayRunTest, OneJsonObjectPerModuleWithItsTimeForTheWatch)
{
    TestOutcome outcome = Outcome(Verdict::Fail);
    // The time point is built from UTC milliseconds, so the expected text does not depend on the
    // time zone of the machine. The 89 ms must come out padded, as .089.
    outcome.finishedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(
        QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC).toMSecsSinceEpoch()));
    const QJsonObject watch =
        QJsonDocument::fromJson(QByteArray::fromStdString(TrayRun::JsonModule(outcome, true)))
            .object();
    // QJsonObject gives its keys sorted, so this checks which members are there and not the order
    // they were printed in. A member added or dropped fails here.
    EXPECT_EQ(watch.keys(), (QStringList{"all", "description", "errors", "first_difference", "good",
                                         "location", "median_ms", "port", "record", "serial_number",
                                         "time", "verdict", "worst_ms"}));
    // The member stays in the object as null when no record was asked for, so a reader finds the
    // same keys either way.
    EXPECT_TRUE(watch["record"].isNull()) << "no --record";
    EXPECT_EQ(watch["time"].toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
    EXPECT_EQ(watch["location"].toString(), QStringLiteral("1-1.2"));
    EXPECT_EQ(watch["port"].toString(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(watch["serial_number"].toString(), QStringLiteral("UMU00002"));
    EXPECT_EQ(watch["verdict"].toString(), QStringLiteral("fail"));
    EXPECT_EQ(watch["good"].toInt(), 0);
    EXPECT_EQ(watch["all"].toInt(), 2);
    EXPECT_EQ(watch["median_ms"].toDouble(), 2.5);
    EXPECT_EQ(watch["worst_ms"].toDouble(), 3.25);
    // Bytes are written as JSON numbers, 0x44 as 68, and a byte that never came is null rather
    // than 0, which would be a valid byte.
    EXPECT_EQ(watch["first_difference"].toObject(),
              (QJsonObject{{"offset", 20}, {"expected", 0x44}, {"received", QJsonValue::Null}}));

    const QJsonObject all =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(TrayRun::JsonModule(Outcome(Verdict::Error), false)))
            .object();
    // The second argument of JsonModule decides on the time: true above for the watch, false here.
    EXPECT_FALSE(all.contains("time"));
    EXPECT_EQ(all["verdict"].toString(), QStringLiteral("error"));
    EXPECT_TRUE(all["first_difference"].isNull());
    EXPECT_EQ(all["errors"].toArray(),
              (QJsonArray{QJsonObject{{"text", "FT_Read - General IO Error..."},
                                      {"reason", "the module was unplugged"}}}));

    // Prints a passed outcome with the given keeping, parses it again and hands back just its
    // "record" member.
    const auto record = [](Keeping keeping) {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(
                       TrayRun::JsonModule(Recorded(Outcome(Verdict::Pass), keeping), false)))
            .object()["record"]
            .toObject();
    };
    // The whole object is compared, so the zero counts and the null problem have to be written
    // out, not left out.
    EXPECT_EQ(record(Keeping::Recorded),
              (QJsonObject{{"state", "recorded"},
                           {"database", "postgresql://line@db.example/results"},
                           {"attempt", 3},
                           {"waiting", 0},
                           {"uploaded_earlier", 0},
                           {"problem", QJsonValue::Null}}));
    const QJsonObject waiting = record(Keeping::WaitingForUpload);
    EXPECT_EQ(waiting["state"].toString(), QStringLiteral("waiting for upload"));
    EXPECT_TRUE(waiting["attempt"].isNull()) << "the server has given it none yet";
    EXPECT_EQ(waiting["waiting"].toInt(), 2);
    EXPECT_EQ(waiting["problem"].toString(),
              QStringLiteral("postgresql://line@db.example/results: Connection refused"));
    EXPECT_EQ(record(Keeping::NotRecorded)["state"].toString(), QStringLiteral("not recorded"));
}

// Looked at four times a second, a listing that keeps failing is told once,
// and the watch goes on until it is stopped, with nothing tested: status 0.
TEST_F(TrayRunTest, AWatchWhoseListingKeepsFailingSaysSoOnce)
{
    // The failure stays set, so each look of the watch at the modules fails, not just the first.
    Sim::FailCall(Sim::Call::CountDevices, Status::IoError);
    int counts = 0;
    Sim::SetCallObserver([&counts](const Sim::CallRecord &record) {
        // The && counts only the listing calls, and == 3 asks for the stop once, at the third.
        // Three failures are enough to show that the second and third print nothing.
        if (record.call == Sim::Call::CountDevices && ++counts == 3)
            StopSignals::Request();
    });
    TrayRun::Setup setup;
    setup.program = "usb-module-tester-demo";
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        TrayRun::Run(setup, ConsoleRunCapture::ModuleOptions(CommandLine::Action::Watch), out, err);
    // Exactly three: the stop is heeded before a fourth look is taken.
    EXPECT_EQ(counts, 3);
    EXPECT_EQ(status, ConsoleRun::ExitStatus::AllGood);
    EXPECT_EQ(err.str(), "GetFTDeviceCount - General IO Error...\n");
    // The summary is still printed when no module was ever seen.
    EXPECT_EQ(out.str(), "0 modules: 0 passed, 0 failed, 0 erred\n");
}

} // namespace
