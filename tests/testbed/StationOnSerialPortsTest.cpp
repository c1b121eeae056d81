// The station window on the kernel's ftdi_sio, offscreen in the guest: the
// real program's children (--test --json --driver=serial for each module,
// as --station starts them) test emulated chips as they are plugged in; one
// passes and is pulled after its verdict, which stays, and one is pulled
// in the middle of its exchange, an ERROR with the failed read's text.

#include "ChildArguments.h"
#include "DeviceAccess.h"
#include "EmulatedChip.h"
#include "InGuest.h"
#include "SerialPortDriver.h"
#include "StationController.h"
#include "StopSignals.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Ft232rDescriptors::Module;
using Station::TileState;
using Testbed::EmulatedChip;
using Testbed::ModuleAnswer;

// Only for what is sure to come; reached only when it never does.
constexpr int GenerouslyMs = 60000;

// The USB port a tty's device sits in, as the guest's sysfs names it.
std::string LocationOf(const std::string &tty)
{
    const std::filesystem::path device = std::filesystem::canonical(
        "/sys/class/tty/" + std::filesystem::path(tty).filename().string() + "/device");
    return device.parent_path().parent_path().filename().string();
}

class StationOnSerialPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceAccess::UseDriver(&SerialPortDriver::Driver());
        options_.description = QStringLiteral("uniwersalny modul usb");
        Station::StationSetup setup;
        setup.tray.program = QStringLiteral(UMT_PROGRAM);
        setup.tray.arguments = [this](const Tray::Module &module) {
            return ChildArguments::For(options_, module, QStringLiteral("--driver=serial"));
        };
        setup.tray.environment.insert(QString::fromLatin1(StopSignals::EndOfInputVariable),
                                      QStringLiteral("1"));
        setup.tray.filter.description = "uniwersalny modul usb";
        // The kernel's own word on ports coming and going, as the program
        // waits on it (udev's daemon does not run here).
        setup.changes = [] {
            std::string why;
            std::unique_ptr<Tray::ModuleChanges> changes = Tray::SystemChanges(why);
            EXPECT_TRUE(changes) << why;
            return changes;
        };
        setup.beep = [this] { ++beeps_; };
        setup.stopped = [this] { stopped_ = true; };
        station_ = std::make_unique<Station::StationController>(std::move(setup));
        station_->Start();
    }
    void TearDown() override
    {
        station_->Stop();
        EXPECT_TRUE(QTest::qWaitFor([this] { return stopped_; }, GenerouslyMs));
        station_.reset();
        DeviceAccess::ResetState();
    }

    // The tile that shows the module with this serial number, once it is in
    // `state`; nothing after the deadline.
    std::optional<std::size_t> Shows(const std::string &serialNumber, TileState state)
    {
        std::optional<std::size_t> shown;
        const auto look = [&] {
            const std::vector<Station::Tile> &tiles = station_->Board().Tiles();
            for (std::size_t i = 0; i < tiles.size(); ++i)
                if (tiles[i].serialNumber == serialNumber && tiles[i].state == state)
                    shown = i;
            return shown.has_value();
        };
        if (!QTest::qWaitFor(look, GenerouslyMs))
            return std::nullopt;
        return shown;
    }
    const Station::Tile &TileAt(std::size_t i) const { return station_->Board().Tiles().at(i); }

    CommandLine::Options options_;
    std::unique_ptr<Station::StationController> station_;
    int beeps_ = 0;
    bool stopped_ = false;
};

TEST_F(StationOnSerialPorts, ModulesPluggedInAndPulledOnFtdiSio)
{
    EmulatedChip good(Module("UMU00021"));
    const std::string goodPort = good.PlugIn();
    const std::optional<std::size_t> passed = Shows("UMU00021", TileState::Pass);
    ASSERT_TRUE(passed) << "no PASS for the module that loops back";
    EXPECT_EQ(TileAt(*passed).name.toStdString(), LocationOf(goodPort));
    Station::StationTile *shown = station_->Window().Tiles.at(*passed);
    EXPECT_EQ(shown->StateLabel->text(), QStringLiteral("PASS"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name).toStdString(),
              "Slot " + LocationOf(goodPort) + ": PASS");

    // Pulled after its verdict: the verdict stays, marked so.
    good.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TileAt(*passed).pulled; }, GenerouslyMs));
    EXPECT_EQ(TileAt(*passed).state, TileState::Pass);
    EXPECT_TRUE(shown->TimeLabel->text().endsWith(QStringLiteral("pulled")));
    EXPECT_EQ(beeps_, 0);

    // Pulled while the block is on its way back.
    EmulatedChip pulled(Module("UMU00022"));
    ModuleAnswer unplugs;
    unplugs.unplugAfter = 0ms;
    pulled.SetAnswer(unplugs);
    pulled.PlugIn();
    const std::optional<std::size_t> erred = Shows("UMU00022", TileState::Error);
    ASSERT_TRUE(erred) << "no ERROR for the module pulled mid-test";
    EXPECT_EQ(TileAt(*erred).detail, QStringLiteral("FT_Read - General IO Error..."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return TileAt(*erred).pulled; }, GenerouslyMs));
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(station_->Window().Counts->text(),
              QStringLiteral(
                  "tested 2, passed 1, failed 0, erred 1, first-pass yield 50 % (1 of 2)"));
}

} // namespace
