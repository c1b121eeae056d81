// The station window at work on the demo's simulated tray, with real
// children (the demo program's --test for each module, as --watch starts
// them): modules plugged in and pulled from the window's own tray buttons,
// each verdict as it comes and as it stays after the pull, the scanned
// label, the batch's counts and a new batch, a module pulled mid-test, and
// the beep.

#include "ChildArguments.h"
#include "DemoTrayFile.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "StationController.h"
#include "StopSignals.h"
#include "program_paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Station::TileState;

// Long enough for anything sure to come on a busy machine; reached only on
// a failure.
constexpr int DeadlineMs = 30000;

class StationTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        const QString path = folder_.filePath(QStringLiteral("tray"));
        trayPath_ = path;
        tray_ = std::make_unique<DemoTrayFile>(path);
        SimulatedDriver::UseTrayFile(path.toStdString());
        DeviceAccess::UseDriver(&SimulatedDriver::Driver());
        options_.description = QStringLiteral("uniwersalny modul usb");
        environment_.insert(QStringLiteral("UMT_DEMO_TRAY"), path);
        environment_.insert(QString::fromLatin1(StopSignals::EndOfInputVariable),
                            QStringLiteral("1"));
    }
    void TearDown() override
    {
        StopStation();
        DeviceAccess::ResetState();
        SimulatedDriver::Reset();
    }

    // As the window's closing does: the tests in progress end first.
    void StopStation()
    {
        if (!station_)
            return;
        bool stopped = false;
        stopped_ = [&stopped] { stopped = true; };
        station_->Stop();
        EXPECT_TRUE(QTest::qWaitFor([&stopped] { return stopped; }, DeadlineMs));
        station_.reset();
    }

    // A tray of the next session: its serial numbers start again.
    void NewTray() { tray_ = std::make_unique<DemoTrayFile>(trayPath_); }

    void Start(std::vector<std::pair<QString, QString>> slotNames, bool quiet = false)
    {
        Station::StationSetup setup;
        setup.tray.program = QString::fromUtf8(ProgramPaths::Demo);
        setup.tray.arguments = [this](const Tray::Module &module) {
            return ChildArguments::For(options_, module, QString());
        };
        setup.tray.environment = environment_;
        setup.tray.filter.description = "uniwersalny modul usb";
        setup.slotNames = std::move(slotNames);
        setup.quiet = quiet;
        setup.recording = options_.record;
        setup.demoTray = tray_->Hooks();
        setup.beep = [this] { ++beeps_; };
        setup.stopped = [this] {
            if (stopped_)
                stopped_();
        };
        station_ = std::make_unique<Station::StationController>(std::move(setup));
        station_->Start();
    }

    Station::StationWindow &Window() { return station_->Window(); }
    const Station::Tile &TileAt(std::size_t i) { return station_->Board().Tiles().at(i); }

    // Waits until tile `i` is there and shows `state` (and, if given, the
    // serial number); false after the deadline.
    bool Shows(std::size_t i, TileState state, const char *serialNumber = nullptr)
    {
        return QTest::qWaitFor(
            [&] {
                const auto &tiles = station_->Board().Tiles();
                return i < tiles.size() && tiles[i].state == state &&
                       (serialNumber == nullptr || tiles[i].serialNumber == serialNumber);
            },
            DeadlineMs);
    }

    // The window's own tray buttons, as a person presses them.
    void PlugIn(std::size_t port, QPushButton *Station::DemoTrayPanel::PortButtons::*which)
    {
        QTest::mouseClick(Window().DemoPanel->Ports.at(port).*which, Qt::LeftButton);
    }
    void Pull(std::size_t port)
    {
        QTest::mouseClick(Window().DemoPanel->Ports.at(port).pull, Qt::LeftButton);
    }
    void Scan(const QString &label)
    {
        QTest::keyClicks(Window().LabelField, label);
        QTest::keyClick(Window().LabelField, Qt::Key_Return);
    }

    using Buttons = Station::DemoTrayPanel::PortButtons;
    CommandLine::Options options_;
    int beeps_ = 0;
    std::unique_ptr<Station::StationController> station_;
    QTemporaryDir folder_;

private:
    QString trayPath_;
    std::unique_ptr<DemoTrayFile> tray_;
    QProcessEnvironment environment_;
    std::function<void()> stopped_;
};

TEST_F(StationTrayTest, EachModuleIsTestedAsPluggedInAndItsVerdictStaysAfterThePull)
{
    Start({{"A", "1-1.1"}, {"B", "1-1.2"}});
    ASSERT_EQ(Window().Tiles.size(), 2u);
    EXPECT_EQ(Window().Tiles[0]->StateLabel->text(), QStringLiteral("empty"));

    PlugIn(0, &Buttons::good);
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMD00001"));
    PlugIn(1, &Buttons::wrongByte);
    ASSERT_TRUE(Shows(1, TileState::Fail, "UMD00002"));
    EXPECT_EQ(TileAt(1).detail, QStringLiteral("byte 9 is 0x38, 0x39 expected"));
    EXPECT_EQ(Window().Tiles[1]->DetailLabel->text(), TileAt(1).detail);
    EXPECT_EQ(beeps_, 1);

    // A port no slot names gets a tile after the named ones.
    PlugIn(2, &Buttons::silent);
    ASSERT_TRUE(Shows(2, TileState::Fail, "UMD00003"));
    EXPECT_EQ(TileAt(2).name, QStringLiteral("1-1.3"));
    EXPECT_EQ(TileAt(2).detail, QStringLiteral("byte 0 missing (0x30 expected)"));

    Pull(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return TileAt(0).pulled; }, DeadlineMs));
    EXPECT_EQ(TileAt(0).state, TileState::Pass);
    EXPECT_EQ(Window().Tiles[0]->StateLabel->text(), QStringLiteral("PASS"));
    EXPECT_TRUE(Window().Tiles[0]->TimeLabel->text().endsWith(QStringLiteral("pulled")));
    EXPECT_EQ(Window().Tiles[0]->SerialLabel->text(), QStringLiteral("UMD00001"));

    // The next module in that slot takes the tile.
    PlugIn(0, &Buttons::good);
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMD00004"));
    EXPECT_FALSE(TileAt(0).pulled);
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral(
                  "tested 4, passed 2, failed 2, erred 0, first-pass yield 50 % (2 of 4)"));
    EXPECT_EQ(beeps_, 2);
}

TEST_F(StationTrayTest, AScannedLabelMustMatchTheNextModuleAndANewBatchCountsAgain)
{
    Start({});
    Scan(QStringLiteral("UMD00001"));
    EXPECT_EQ(Window().LabelWaiting->text(), QStringLiteral("next module must be UMD00001"));
    PlugIn(1, &Buttons::good);
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMD00001"));
    EXPECT_TRUE(Window().LabelWaiting->text().isEmpty());

    Scan(QStringLiteral("UMD00099"));
    PlugIn(3, &Buttons::good);
    ASSERT_TRUE(Shows(1, TileState::Fail, "UMD00002"));
    EXPECT_EQ(TileAt(1).name, QStringLiteral("1-1.4"));
    EXPECT_EQ(Window().Tiles[1]->DetailLabel->text(),
              QStringLiteral("label UMD00099, module UMD00002"));
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral(
                  "tested 2, passed 1, failed 1, erred 0, first-pass yield 50 % (1 of 2)"));

    QTest::keyClick(&Window(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral("tested 0, passed 0, failed 0, erred 0, first-pass yield -"));
    EXPECT_EQ(TileAt(1).state, TileState::Fail) << "the tiles stay as they are";
    PlugIn(1, &Buttons::silent);
    ASSERT_TRUE(Shows(0, TileState::Fail, "UMD00003"));
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral(
                  "tested 1, passed 0, failed 1, erred 0, first-pass yield 0 % (0 of 1)"));
}

TEST_F(StationTrayTest, AModulePulledMidTestIsAnErrorThatStaysQuietWithQuiet)
{
    // Each test would take minutes: it is still running when pulled.
    options_.count = 100000;
    Start({{"A", "1-1.1"}}, true);
    PlugIn(0, &Buttons::good);
    ASSERT_TRUE(Shows(0, TileState::Testing, "UMD00001"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return station_->Running() == 1; }, DeadlineMs));
    Pull(0);
    // Whether the child had opened the module yet or not, its test fails
    // (the failed call's text is the child's, as on the command line).
    ASSERT_TRUE(Shows(0, TileState::Error, "UMD00001"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return TileAt(0).pulled; }, DeadlineMs));
    EXPECT_EQ(TileAt(0).state, TileState::Error);
    EXPECT_TRUE(Window().Tiles[0]->TimeLabel->text().endsWith(QStringLiteral("pulled")));
    EXPECT_TRUE(TileAt(0).detail.startsWith(QStringLiteral("FT_")) ||
                TileAt(0).detail.startsWith(QStringLiteral("Open_USB_Device_By_Location")))
        << TileAt(0).detail.toStdString();
    EXPECT_EQ(beeps_, 0) << "--quiet";
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral(
                  "tested 1, passed 0, failed 0, erred 1, first-pass yield 0 % (0 of 1)"));
}

// With --record each child keeps its verdict, the tile says so, and the
// first-pass yield counts what the records say was a module's first test,
// whichever session it was in.
TEST_F(StationTrayTest, WithRecordTheTilesSayRecordedAndTheYieldGoesByTheRecords)
{
    options_.record = true;
    options_.databaseText = folder_.filePath(QStringLiteral("results.sqlite"));
    Start({{"A", "1-1.1"}});
    PlugIn(0, &Buttons::wrongByte);
    ASSERT_TRUE(Shows(0, TileState::Fail, "UMD00001"));
    EXPECT_EQ(TileAt(0).kept, Station::Kept::Recorded);
    EXPECT_EQ(Window().Tiles[0]->KeptLabel->text(), QStringLiteral("recorded"));
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral(
                  "tested 1, passed 0, failed 1, erred 0, first-pass yield 0 % (0 of 1)"));
    StopStation();

    // The next session tests the same module again: its second attempt.
    NewTray();
    Start({{"A", "1-1.1"}});
    PlugIn(0, &Buttons::good);
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMD00001"));
    EXPECT_EQ(TileAt(0).kept, Station::Kept::Recorded);
    EXPECT_EQ(Window().Counts->text(),
              QStringLiteral("tested 1, passed 1, failed 0, erred 0, first-pass yield -"));
}

} // namespace
