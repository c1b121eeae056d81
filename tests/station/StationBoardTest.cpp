// What each tile shows as the tray's events come, in the orders the tray can
// send them: verdicts that stay after a pull, a test of an earlier plug-in
// that ends after the next module came, the scanned label, the batch's
// counts, and tiles for ports no slot names.

#include "StationBoard.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "StationController.h"

#include <gtest/gtest.h>

namespace {

using Station::Kept;
using Station::StationBoard;
using Station::TileState;

ModuleListing::Module At(const char *location, const char *serialNumber)
{
    return {"uniwersalny modul usb", serialNumber, location, ""};
}

TestOutcome Passed(const ModuleListing::Module &module)
{
    TestOutcome outcome;
    outcome.serialNumber = module.serialNumber;
    outcome.location = module.location;
    outcome.count = outcome.all = outcome.good = 1;
    return outcome;
}

TestOutcome Differed(const ModuleListing::Module &module)
{
    TestOutcome outcome = Passed(module);
    outcome.good = 0;
    outcome.firstByteDifference = TestOutcome::ByteDifference{9, 0x39, 0x38};
    return outcome;
}

TestOutcome Erred(const ModuleListing::Module &module)
{
    TestOutcome outcome = Passed(module);
    outcome.good = 0;
    outcome.errors.push_back({"FT_Read - General IO Error...", ""});
    return outcome;
}

class StationBoardTest : public ::testing::Test {
protected:
    // Names are shown in the simulated driver's code.
    void SetUp() override { DeviceAccess::UseDriver(&SimulatedDriver::Driver()); }
    void TearDown() override { DeviceAccess::ResetState(); }

    StationBoard board{{{"A", "1-1.1"}, {"B", "1-1.2"}}};
};

TEST_F(StationBoardTest, NamedSlotsComeFirstAndOtherPortsAfterThemAsModulesShowUp)
{
    ASSERT_EQ(board.Tiles().size(), 2u);
    EXPECT_EQ(board.Tiles()[0].state, TileState::Empty);
    EXPECT_EQ(board.Arrived(At("1-1.2", "S1")), 1u);
    EXPECT_EQ(board.Arrived(At("2-3", "S2")), 2u);
    EXPECT_EQ(board.Arrived(At("1-1.1", "S3")), 0u);
    ASSERT_EQ(board.Tiles().size(), 3u);
    EXPECT_EQ(board.Tiles()[2].name, QStringLiteral("2-3"));
    for (const Station::Tile &tile : board.Tiles())
        EXPECT_EQ(tile.state, TileState::Testing);
}

TEST_F(StationBoardTest, AVerdictStaysAfterThePullUntilTheNextModuleInThatSlot)
{
    const auto first = At("1-1.1", "S1");
    board.Arrived(first);
    board.Finished(first, Differed(first), Kept::NotAsked);
    board.Pulled(first);
    const Station::Tile &tile = board.Tiles()[0];
    EXPECT_EQ(tile.state, TileState::Fail);
    EXPECT_TRUE(tile.pulled);
    EXPECT_EQ(tile.detail, QStringLiteral("byte 9 is 0x38, 0x39 expected"));
    EXPECT_EQ(tile.serialNumber, "S1");

    const auto next = At("1-1.1", "S2");
    board.Arrived(next);
    EXPECT_EQ(tile.state, TileState::Testing);
    EXPECT_FALSE(tile.pulled);
    EXPECT_TRUE(tile.detail.isEmpty());
    EXPECT_EQ(tile.serialNumber, "S2");
}

// The tray tests one plug-in of a module at a time; an outcome may come
// after the tile has moved on to another module, or to a later plug-in of
// the same one.
TEST_F(StationBoardTest, ATestOfAnEarlierPlugInIsCountedButNotShown)
{
    const auto old = At("1-1.1", "S1");
    const auto replacement = At("1-1.1", "S2");
    board.Arrived(old);
    board.Pulled(old);
    board.Arrived(replacement);
    EXPECT_FALSE(board.Finished(old, Erred(old), Kept::NotAsked));
    EXPECT_EQ(board.Tiles()[0].state, TileState::Testing);
    EXPECT_EQ(board.Tiles()[0].serialNumber, "S2");
    EXPECT_EQ(board.Batch().erred, 1);
    EXPECT_EQ(board.Finished(replacement, Passed(replacement), Kept::NotAsked), 0u);
    EXPECT_EQ(board.Tiles()[0].state, TileState::Pass);

    // The same module pulled during its test and plugged in again: the
    // first test's end is not the second one's.
    const auto again = At("1-1.2", "S3");
    board.Arrived(again);
    board.Pulled(again);
    board.Arrived(again);
    EXPECT_FALSE(board.Finished(again, Erred(again), Kept::NotAsked));
    EXPECT_EQ(board.Tiles()[1].state, TileState::Testing);
    EXPECT_EQ(board.Finished(again, Passed(again), Kept::NotAsked), 1u);
    EXPECT_EQ(board.Tiles()[1].state, TileState::Pass);

    // Plugged in again during its test and pulled before that test ended:
    // the second plug-in is never tested, and the next one is its own.
    board.Arrived(again);
    board.Pulled(again);
    board.Arrived(again);
    board.Pulled(again);
    EXPECT_EQ(board.Tiles()[1].state, TileState::Empty);
    EXPECT_FALSE(board.Finished(again, Erred(again), Kept::NotAsked));
    board.Arrived(again);
    EXPECT_EQ(board.Finished(again, Differed(again), Kept::NotAsked), 1u);
    EXPECT_EQ(board.Tiles()[1].state, TileState::Fail);
}

TEST_F(StationBoardTest, AScannedLabelIsHeldAgainstTheNextModuleOnly)
{
    const struct {
        const char *label;
        TestOutcome (*outcome)(const ModuleListing::Module &);
        TileState shown;
        const char *detail;
    } cases[] = {
        {"S1", Passed, TileState::Pass, ""},
        {"  S1\r\n", Passed, TileState::Pass, ""},
        {"S9", Passed, TileState::Fail, "label S9, module S1"},
        {"s1", Passed, TileState::Fail, "label s1, module S1"},
        {"S9", Differed, TileState::Fail, "label S9, module S1\nbyte 9 is 0x38, 0x39 expected"},
        {"S9", Erred, TileState::Error, "label S9, module S1\nFT_Read - General IO Error..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StationBoard fresh{{{"A", "1-1.1"}}};
        fresh.Scanned(QString::fromLatin1(c.label));
        const auto module = At("1-1.1", "S1");
        fresh.Arrived(module);
        EXPECT_FALSE(fresh.WaitingLabel()) << "taken by the module plugged in";
        fresh.Finished(module, c.outcome(module), Kept::NotAsked);
        EXPECT_EQ(fresh.Tiles()[0].state, c.shown);
        EXPECT_EQ(fresh.Tiles()[0].detail, QString::fromLatin1(c.detail));
        EXPECT_EQ(fresh.Batch().failed, c.shown == TileState::Fail ? 1 : 0);

        // The module after it has no label to match.
        const auto next = At("1-1.1", "S2");
        fresh.Arrived(next);
        fresh.Finished(next, Passed(next), Kept::NotAsked);
        EXPECT_EQ(fresh.Tiles()[0].state, TileState::Pass);
    }
    board.Scanned(QStringLiteral("S1"));
    board.Scanned(QStringLiteral("  "));
    EXPECT_FALSE(board.WaitingLabel()) << "an empty line takes the label back";
}

TEST_F(StationBoardTest, CountsTheBatchAndTheFirstPassYield)
{
    const auto test = [this](const char *location, const char *serial,
                             TestOutcome (*outcome)(const ModuleListing::Module &),
                             std::optional<bool> firstAttempt = std::nullopt) {
        const auto module = At(location, serial);
        board.Arrived(module);
        board.Finished(module, outcome(module), Kept::NotAsked, firstAttempt);
        board.Pulled(module);
    };
    test("1-1.1", "S1", Passed);
    test("1-1.2", "S2", Differed);
    test("1-1.2", "S2", Passed); // a retest: tested again, not a first pass
    test("1-1.1", "S3", Erred);
    test("1-1.1", "", Passed); // no serial number: tested, not in the yield
    EXPECT_EQ(board.Batch().tested, 5);
    EXPECT_EQ(board.Batch().passed, 3);
    EXPECT_EQ(board.Batch().failed, 1);
    EXPECT_EQ(board.Batch().erred, 1);
    EXPECT_EQ(board.Batch().firstTests, 3);
    EXPECT_EQ(board.Batch().firstPassed, 1);

    board.NewBatch();
    EXPECT_EQ(board.Batch().tested, 0);
    EXPECT_FALSE(board.Batch().FirstPassYield());
    test("1-1.1", "S2", Passed); // tested in the last batch already
    test("1-1.1", "S4", Passed);
    // The records know better than this session: S5 was tested before it.
    test("1-1.1", "S5", Passed, false);
    EXPECT_EQ(board.Batch().firstTests, 1);
    EXPECT_EQ(board.Batch().FirstPassYield(), 1.0);
}

TEST_F(StationBoardTest, ATestStoppedBeforeItTestedAnythingIsNoVerdict)
{
    const auto module = At("1-1.1", "S1");
    board.Arrived(module);
    TestOutcome stopped;
    stopped.stopped = true;
    board.Finished(module, stopped, Kept::NotAsked);
    EXPECT_EQ(board.Tiles()[0].state, TileState::Empty);
    EXPECT_EQ(board.Batch().tested, 0);
}

// The maker's library tells no port: a module takes the first tile that has
// none, and one plugged in again finds its own tile.
TEST_F(StationBoardTest, ModulesWithoutAPortTakeTheFirstFreeTile)
{
    StationBoard none{{}};
    const auto a = At("", "A1");
    const auto b = At("", "B1");
    EXPECT_EQ(none.Arrived(a), 0u);
    EXPECT_EQ(none.Arrived(b), 1u);
    EXPECT_EQ(none.Tiles()[1].name, QStringLiteral("2"));
    none.Finished(a, Passed(a), Kept::NotAsked);
    none.Pulled(a);
    EXPECT_EQ(none.Arrived(At("", "C1")), 0u);
    EXPECT_EQ(none.Finished(b, Passed(b), Kept::NotAsked), 1u);
    EXPECT_EQ(none.Tiles().size(), 2u);
}

} // namespace

namespace {

// What a tile says of a verdict's record, from what the child told of it.
TEST(StationRecords, ATileSaysWhatTheChildToldOfItsRecord)
{
    using Station::KeptOf;
    const auto with = [](Keeping keeping, int attempt) {
        TestOutcome outcome;
        outcome.record = RecordFate{};
        outcome.record->keeping = keeping;
        outcome.record->attempt = attempt;
        return outcome;
    };
    EXPECT_EQ(KeptOf(with(Keeping::Recorded, 1), false), Kept::NotAsked);
    EXPECT_EQ(KeptOf(TestOutcome{}, true), Kept::NotRecorded) << "a child that said nothing";
    EXPECT_EQ(KeptOf(with(Keeping::Recorded, 1), true), Kept::Recorded);
    EXPECT_EQ(KeptOf(with(Keeping::WaitingForUpload, 2), true), Kept::WaitsForUpload);
    EXPECT_EQ(KeptOf(with(Keeping::NotRecorded, 0), true), Kept::NotRecorded);

    EXPECT_EQ(Station::FirstAttemptOf(with(Keeping::Recorded, 1)), true);
    EXPECT_EQ(Station::FirstAttemptOf(with(Keeping::WaitingForUpload, 3)), false);
    EXPECT_EQ(Station::FirstAttemptOf(with(Keeping::NotRecorded, 0)), std::nullopt)
        << "the records do not know: the session decides";
    EXPECT_EQ(Station::FirstAttemptOf(TestOutcome{}), std::nullopt);
}

} // namespace
