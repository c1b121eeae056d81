// What --watch says of its children's records as they come, once rather than
// once per module: a reason a record was not kept, the server going away
// (with how many wait) and coming back (with what went up). --all's, counted
// in the station's file at its end, runs in the program tests.

#include "TrayRecords.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TestOutcome Kept(Keeping keeping, int waiting = 0, int uploadedEarlier = 0,
                 const std::string &problem = {})
{
    TestOutcome outcome;
    RecordFate fate;
    fate.keeping = keeping;
    fate.database = "postgresql://line@db.example/results";
    fate.waiting = waiting;
    fate.uploadedEarlier = uploadedEarlier;
    fate.problem = problem;
    outcome.record = fate;
    return outcome;
}

TEST(TrayRecords, TheWatchSaysWhatItsChildrensRecordsCameToOnce)
{
    CommandLine::Options options;
    options.action = CommandLine::Action::Watch;
    options.record = true;
    options.database =
        DatabaseTarget::Parse(QStringLiteral("postgresql://line:pw@db.example/results")).target;
    std::ostringstream err;
    TrayRecords records("usb-module-tester", options, err);

    const std::string away = "postgresql://line@db.example/results: Connection refused";
    records.Add(TestOutcome{}); // no record asked of that child
    records.Add(Kept(Keeping::Recorded));
    records.Add(Kept(Keeping::WaitingForUpload, 1, 0, away));
    records.Add(Kept(Keeping::WaitingForUpload, 2, 0, away));
    records.Add(Kept(Keeping::NotRecorded, 0, 0, "/data: disk full"));
    records.Add(Kept(Keeping::NotRecorded, 0, 0, "/data: disk full"));
    records.Add(Kept(Keeping::Recorded, 0, 2));
    records.Add(Kept(Keeping::Recorded));
    records.Add(Kept(Keeping::WaitingForUpload, 1, 0, away));
    EXPECT_EQ(err.str(), "usb-module-tester: " + away +
                             "; recorded locally; 1 waiting for upload\n"
                             "usb-module-tester: not recorded: /data: disk full\n"
                             "usb-module-tester: uploaded 2 earlier records to "
                             "postgresql://line@db.example/results\n"
                             "usb-module-tester: " +
                             away + "; recorded locally; 1 waiting for upload\n");
}

} // namespace
