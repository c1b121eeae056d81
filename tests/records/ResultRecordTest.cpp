// A record made of what a test came to: every field where the table wants
// it, names as text in their driver's code and as the bytes they were, the
// failures as JSON, the times in UTC.

#include "ResultRecord.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The driver in use is state shared by the whole program, and MakeRecord depends on it for the
// code that names are in. It is reset before and after each test so that a driver chosen by one
// does not reach the next.
class ResultRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceAccess::ResetState();
        DeviceAccess::UseDriver(&SimulatedDriver::Driver());
    }
    void TearDown() override { DeviceAccess::ResetState(); }

    // A run that went wrong in several ways at once: two of five exchanges run, one of them good,
    // and two failed driver calls, the second without a reason. Each call gives a new outcome, so
    // a test can change its own.
    static TestOutcome Outcome()
    {
        TestOutcome o;
        o.description = "uniwersalny modul usb";
        o.serialNumber = "A5XK3RJT";
        o.location = "1-2.3";
        o.port = "/dev/ttyUSB0";
        o.count = 5;
        o.all = 2;
        o.good = 1;
        o.medianMs = 1.5;
        o.worstMs = 2.25;
        o.firstDifference = "byte 20 missing (0x44 expected)";
        o.errors = {{"FT_Read - General IO Error...", "/dev/ttyUSB0: the device is gone"},
                    {"FT_Close - Invalid Handle...", ""}};
        // 2025-03-04T10:15:30.125Z
        o.startedAt = std::chrono::system_clock::time_point(1741083330125ms);
        // 30.125 s and 1.5 s make 31.625 s, so the milliseconds of the finish have to be carried
        // into the seconds.
        o.finishedAt = o.startedAt + 1500ms;
        return o;
    }

    // In the order station, operator, tool version and driver, as the first test reads them back.
    const RunContext context{"line-1", "Zofia", "0.1.0", "simulated module"};
};

TEST_F(ResultRecordTest, TakesEveryFieldFromTheOutcomeAndTheRun)
{
    const ResultRecord r = MakeRecord(Outcome(), context);
    EXPECT_EQ(r.station, "line-1");
    EXPECT_EQ(r.operatorName, "Zofia");
    EXPECT_EQ(r.toolVersion, "0.1.0");
    EXPECT_EQ(r.driver, "simulated module");
    EXPECT_EQ(r.description, "uniwersalny modul usb");
    EXPECT_EQ(r.serialNumber, "A5XK3RJT");
    EXPECT_EQ(r.location, "1-2.3");
    EXPECT_EQ(r.port, "/dev/ttyUSB0");
    // A driver call failed: an error, whatever the exchanges did.
    EXPECT_EQ(r.verdict, Verdict::Error);
    EXPECT_EQ(r.exchanges, 2u); // run, not asked for
    EXPECT_EQ(r.good, 1u);
    EXPECT_EQ(r.medianMs, 1.5);
    EXPECT_EQ(r.worstMs, 2.25);
    EXPECT_EQ(r.firstDifference, "byte 20 missing (0x44 expected)");
    EXPECT_EQ(r.startedAt, "2025-03-04T10:15:30.125Z");
    EXPECT_EQ(r.finishedAt, "2025-03-04T10:15:31.625Z");

    // Parsed instead of compared as text, so the spacing and the order of the keys do not matter.
    const QJsonArray errors = QJsonDocument::fromJson(r.errorsJson.toUtf8()).array();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].toObject()["text"].toString(), "FT_Read - General IO Error...");
    EXPECT_EQ(errors[0].toObject()["reason"].toString(), "/dev/ttyUSB0: the device is gone");
    // An empty reason becomes a JSON null and not an empty text. The key has to be there: a
    // missing one would read as undefined, for which isNull is false.
    EXPECT_TRUE(errors[1].toObject()["reason"].isNull());
}

TEST_F(ResultRecordTest, EachRecordHasARunIdOfItsOwn)
{
    // The form of a random UUID without braces: lower-case digits, the version 4 at the start of
    // the third group and one of 8, 9, a or b at the start of the fourth. The anchors rule out
    // anything around it.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const ResultRecord a = MakeRecord(Outcome(), context);
    // Made from the same outcome and context as the first, so just the id can tell the two runs
    // apart.
    const ResultRecord b = MakeRecord(Outcome(), context);
    EXPECT_TRUE(uuid.match(a.runId).hasMatch()) << a.runId.toStdString();
    EXPECT_NE(a.runId, b.runId);
}

TEST_F(ResultRecordTest, VerdictsAsTheTableSpellsThem)
{
    TestOutcome o = Outcome();
    // Without driver errors the exchanges decide: 1 good of 2 is a fail, and 2 of 2 below is a
    // pass.
    o.errors.clear();
    EXPECT_EQ(MakeRecord(o, context).verdict, Verdict::Fail);
    o.good = o.all;
    EXPECT_EQ(MakeRecord(o, context).verdict, Verdict::Pass);
    // With no exchange run, good equals all once more, 0 and 0, but that must not count as a pass:
    // nothing was tested, so the verdict is an error even with an empty list of errors.
    o.all = 0;
    o.good = 0;
    o.medianMs.reset();
    EXPECT_EQ(MakeRecord(o, context).verdict, Verdict::Error);
    EXPECT_EQ(MakeRecord(o, context).errorsJson, "[]");
    EXPECT_STREQ(VerdictName(Verdict::Pass), "pass");
    EXPECT_STREQ(VerdictName(Verdict::Fail), "fail");
    EXPECT_STREQ(VerdictName(Verdict::Error), "error");
}

TEST_F(ResultRecordTest, NamesAreTextInTheirDriversCodeAndTheBytesAsGiven)
{
    TestOutcome o = Outcome();
    o.serialNumber = "\xa5\xb9\x81'\n"; // Windows-1250 "Ąą", an unassigned byte, a quote
    ResultRecord r = MakeRecord(o, context);
    // Byte 0x81 has no character in Windows-1250 and becomes U+FFFD, from which it cannot be got
    // back. That is why the bytes are kept beside the text.
    EXPECT_EQ(r.serialNumber, QString::fromUtf8("Ąą\xef\xbf\xbd'\n"));
    EXPECT_EQ(r.serialNumberBytes, QByteArray("\xa5\xb9\x81'\n"));

    // The kernel's ports give UTF-8; a byte that is none still keeps its
    // value in the bytes.
    DriverTable utf8 = SimulatedDriver::Driver();
    utf8.nameEncoding = NameEncoding::Utf8;
    DeviceAccess::UseDriver(&utf8);
    // In UTF-8 the first two bytes are one letter, and 0xff cannot occur. Read as Windows-1250
    // they would be three characters, so the result shows that the encoding of the driver in use
    // was followed.
    o.serialNumber = "\xc4\x84\xff";
    r = MakeRecord(o, context);
    EXPECT_EQ(r.serialNumber, QString::fromUtf8("Ą\xef\xbf\xbd"));
    EXPECT_EQ(r.serialNumberBytes, QByteArray("\xc4\x84\xff"));
    EXPECT_EQ(r.descriptionBytes, QByteArray("uniwersalny modul usb"));
}

} // namespace
