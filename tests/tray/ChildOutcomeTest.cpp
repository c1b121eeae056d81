// What the tray reads back from a module's child process: its --test --json
// document made into the outcome, and a child that gave none.

#include "ChildOutcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The cases without a readable document still expect this serial number, location and port, so
// there the outcome can only have taken them from here.
const ModuleListing::Module Listed{"uniwersalny modul usb", "UMU00002", "1-1.2", "/dev/ttyUSB1"};

// The three arguments are pasted in as raw JSON: exchanges as objects joined by commas without
// brackets, summary as an object, errors with its own brackets. The exit_status stays 1 in every
// document, and "a pass" must still come out as Pass.
std::string Document(const std::string &exchanges, const std::string &summary,
                     const std::string &errors)
{
    return R"j({"program": "usb-module-tester", "driver": "serial ports (Linux tty)",
 "description": "uniwersalny modul usb", "count": 2, "expected": "3031",
 "serial_number": "UMU00002", "location": "1-1.2", "port": "/dev/ttyUSB1",
 "exchanges": [)j" +
           exchanges + R"j(],
 "summary": )j" +
           summary +
           R"j(,
 "errors": )j" +
           errors +
           R"j(,
 "exit_status": 1})j";
}

TEST(ChildOutcome, ReadsWhatTheChildsTestCameTo)
{
    const std::string good =
        R"j({"index": 1, "sent": 32, "received": 32, "time_ms": 2.5, "ok": true, "driver_failed": false, "first_difference": null})j";
    // The expected bytes count up from 48 at offset 0, so offset 20 expects 48 + 20 = 68, shown as
    // 0x44. A null for received means that no byte came, and the text then says "missing".
    const std::string short20 =
        R"j({"index": 2, "sent": 32, "received": 20, "time_ms": 101.0, "ok": false, "driver_failed": false, "first_difference": {"offset": 20, "expected": 68, "received": null}})j";
    // All 32 bytes came, but the one at offset 5 is 0 instead of 53 (0x35). A received 0 is a real
    // byte and must read "is 0x00", not "missing" as null does.
    const std::string other =
        R"j({"index": 2, "sent": 32, "received": 32, "time_ms": 3.0, "ok": false, "driver_failed": false, "first_difference": {"offset": 5, "expected": 53, "received": 0}})j";
    // This exchange carries both a driver failure and a first difference. The failure wins: the
    // text becomes "driver call failed" and the verdict Error, where wrong or absent bytes alone
    // give Fail.
    const std::string failed =
        R"j({"index": 1, "sent": 32, "received": 0, "time_ms": 1.0, "ok": false, "driver_failed": true, "first_difference": {"offset": 0, "expected": 48, "received": null}})j";
    // The checks after the loop take the failed read as cases[3], so a case added before it shifts
    // that index.
    const struct {
        const char *what;
        std::string output;
        Verdict verdict;
        // An all of 0 also marks the cases whose output could not be read as a document; the loop
        // uses it to decide when to check the reason.
        std::uint32_t good, all;
        const char *firstDifference;
        std::size_t errors;
    } cases[] = {
        {"a pass",
         Document(good + "," + good,
                  R"j({"good": 2, "all": 2, "median_ms": 2.5, "worst_ms": 2.5, "stopped": false})j",
                  "[]"),
         Verdict::Pass, 2, 2, "", 0},
        {"a byte missing",
         Document(
             good + "," + short20,
             R"j({"good": 1, "all": 2, "median_ms": 51.7, "worst_ms": 101.0, "stopped": false})j",
             "[]"),
         Verdict::Fail, 1, 2, "byte 20 missing (0x44 expected)", 0},
        {"another byte",
         Document(good + "," + other,
                  R"j({"good": 1, "all": 2, "median_ms": 2.7, "worst_ms": 3.0, "stopped": false})j",
                  "[]"),
         Verdict::Fail, 1, 2, "byte 5 is 0x00, 0x35 expected", 0},
        {"a failed read",
         Document(
             failed,
             R"j({"good": 0, "all": 1, "median_ms": 1.0, "worst_ms": 1.0, "stopped": false})j",
             R"j([{"text": "FT_Read - General IO Error...", "reason": "/dev/ttyUSB1: Input/output error."}])j"),
         Verdict::Error, 0, 1, "driver call failed", 1},
        {"no document", "Segmentation fault", Verdict::Error, 0, 0, "", 1},
        {"half a document", Document(good, "{}", "[]").substr(0, 200), Verdict::Error, 0, 0, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The error output ends in a newline, yet the reason expected below is "last words", so
        // the empty piece after that newline must not count as the last line.
        const TestOutcome outcome =
            Tray::ChildOutcome({QByteArray::fromStdString(c.output),
                                "usb-module-tester: driver: ...\nlast words\n", 1},
                               Listed, std::chrono::system_clock::now());
        EXPECT_EQ(outcome.GetVerdict(), c.verdict);
        EXPECT_EQ(outcome.good, c.good);
        EXPECT_EQ(outcome.all, c.all);
        EXPECT_EQ(outcome.firstDifference, c.firstDifference);
        // This has to stop the test on a mismatch, because errors.front() below is undefined on an
        // empty vector.
        ASSERT_EQ(outcome.errors.size(), c.errors);
        EXPECT_EQ(outcome.serialNumber, "UMU00002");
        EXPECT_EQ(outcome.location, "1-1.2");
        EXPECT_EQ(outcome.port, "/dev/ttyUSB1");
        if (c.all == 0) {
            EXPECT_EQ(outcome.errors.front().reason, "last words") << "the child's last line";
        }
    }
    // With no error output at all, text and reason can only come from the document's own errors
    // array.
    const TestOutcome failedRead =
        Tray::ChildOutcome({QByteArray::fromStdString(cases[3].output), {}, 2}, Listed, {});
    EXPECT_EQ(failedRead.errors.front().text, "FT_Read - General IO Error...");
    EXPECT_EQ(failedRead.errors.front().reason, "/dev/ttyUSB1: Input/output error.");
    EXPECT_EQ(failedRead.medianMs, 1.0);
    // An exit value of -1 with nothing written stands for a process that did not end by itself,
    // and it gets its own message.
    const TestOutcome killed = Tray::ChildOutcome({{}, {}, -1}, Listed, {});
    EXPECT_EQ(killed.errors.front().text,
              "The test of this module gave no verdict: its process did not end by itself.");
}

// The child's word on its record, which --all's lines and JSON and the
// station's tiles repeat: every state, and none where none was asked for.
TEST(ChildOutcome, ReadsWhatBecameOfTheChildsRecord)
{
    const std::string pass =
        R"j({"index": 1, "sent": 32, "received": 32, "time_ms": 2.5, "ok": true, "driver_failed": false, "first_difference": null})j";
    const std::string summary =
        R"j({"good": 1, "all": 1, "median_ms": 2.5, "worst_ms": 2.5, "stopped": false})j";
    // Builds a passing document with the given JSON as its record and reads it back, so the cases
    // differ in nothing but the record.
    const auto withRecord = [&](const std::string &record) {
        std::string document = Document(pass, summary, "[]");
        // The record goes in front of the comma before "errors", which then separates the two; the
        // inserted text brings its own comma to follow the summary. If the layout in Document
        // changes so that this text is not found, insert throws std::out_of_range.
        document.insert(document.rfind(",\n \"errors\""), ",\n \"record\": " + record);
        return Tray::ChildOutcome({QByteArray::fromStdString(document), {}, 0}, Listed, {});
    };
    const struct {
        const char *record;
        Keeping keeping;
        // A null or absent number is expected as 0: the waiting case has a null attempt, and the
        // last case gives nothing but a state.
        int attempt, waiting, uploadedEarlier;
        const char *problem;
    } cases[] = {
        {R"j({"state": "recorded", "database": "/srv/r.sqlite", "attempt": 3, "waiting": 0, "uploaded_earlier": 0, "problem": null})j",
         Keeping::Recorded, 3, 0, 0, ""},
        {R"j({"state": "recorded", "database": "postgresql://line@db/r", "attempt": 7, "waiting": 0, "uploaded_earlier": 2, "problem": null})j",
         Keeping::Recorded, 7, 0, 2, ""},
        {R"j({"state": "waiting for upload", "database": "postgresql://line@db/r", "attempt": null, "waiting": 4, "uploaded_earlier": 0, "problem": "postgresql://line@db/r: refused"})j",
         Keeping::WaitingForUpload, 0, 4, 0, "postgresql://line@db/r: refused"},
        {R"j({"state": "not recorded", "database": "/srv/r.sqlite", "attempt": null, "waiting": 0, "uploaded_earlier": 0, "problem": "/srv/r.sqlite: disk I/O error"})j",
         Keeping::NotRecorded, 0, 0, 0, "/srv/r.sqlite: disk I/O error"},
        // A word it does not know: nothing says it was kept.
        {R"j({"state": "kept somewhere"})j", Keeping::NotRecorded, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        const TestOutcome outcome = withRecord(c.record);
        // Even a result that was not recorded stays a Pass: what became of the record does not
        // touch the verdict on the module.
        EXPECT_EQ(outcome.GetVerdict(), Verdict::Pass);
        // The lines below dereference the record, so the test must stop here if there is none.
        ASSERT_TRUE(outcome.record);
        EXPECT_EQ(outcome.record->keeping, c.keeping);
        EXPECT_EQ(outcome.record->attempt, c.attempt);
        EXPECT_EQ(outcome.record->waiting, c.waiting);
        EXPECT_EQ(outcome.record->uploadedEarlier, c.uploadedEarlier);
        EXPECT_EQ(outcome.record->problem, c.problem);
    }
    EXPECT_EQ(withRecord(cases[0].record).record->database, "/srv/r.sqlite");
    // An explicit null and, below, a document without the key both have to leave the record empty,
    // unlike an unknown state, which gives a record marked NotRecorded.
    EXPECT_FALSE(withRecord("null").record);
    EXPECT_FALSE(
        Tray::ChildOutcome({QByteArray::fromStdString(Document(pass, summary, "[]")), {}, 0},
                           Listed, {})
            .record)
        << "a child of a version that does not record";
}

} // namespace
