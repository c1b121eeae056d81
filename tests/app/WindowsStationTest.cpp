// The station window on Windows (under Wine): the window in this process on
// the stand-in library, and the real program as each module's child,
// loading the stand-in from the system directory, with the stand-in's tray
// of modules as a file every process reads. The library tells no USB port:
// each module takes the first tile without a module, by serial number, and
// the listing is looked at four times a second.

#include "ChildArguments.h"
#include "StandInLibraryInUse.h"
#include "StationController.h"
#include "StopSignals.h"
#include "fake_ftd2xx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Station::TileState;

// Only for what is sure to come; reached only when it never does.
constexpr int GenerouslyMs = 60000;

class WindowsStationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        trayFile_ = QDir::toNativeSeparators(folder_.filePath(QStringLiteral("tray.txt")));
        Tray({});
        // This process's copy of the stand-in reads the same tray.
        qputenv(FakeFtd2xx::TrayVariable, trayFile_.toLocal8Bit());
        ASSERT_TRUE(UseStandInLibrary(fake_));

        options_.description = QStringLiteral("uniwersalny modul usb");
        Station::StationSetup setup;
        setup.tray.program = QDir(QCoreApplication::applicationDirPath())
                                 .absoluteFilePath(QStringLiteral("../src/usb-module-tester.exe"));
        ASSERT_TRUE(QFile::exists(setup.tray.program));
        setup.tray.arguments = [this](const Tray::Module &module) {
            return ChildArguments::For(options_, module, QStringLiteral("--driver=library"));
        };
        setup.tray.environment.insert(QString::fromLatin1(FakeFtd2xx::TrayVariable), trayFile_);
        setup.tray.environment.insert(QString::fromLatin1(StopSignals::EndOfInputVariable),
                                      QStringLiteral("1"));
        setup.tray.filter.description = "uniwersalny modul usb";
        setup.beep = [this] { ++beeps_; };
        setup.stopped = [this] { stopped_ = true; };
        station_ = std::make_unique<Station::StationController>(std::move(setup));
        station_->Start();
    }
    void TearDown() override
    {
        if (station_) {
            station_->Stop();
            EXPECT_TRUE(QTest::qWaitFor([this] { return stopped_; }, GenerouslyMs));
            station_.reset();
        }
        qunsetenv(FakeFtd2xx::TrayVariable);
        DeviceAccess::ResetState();
    }

    // The modules in the tray now, by serial number.
    void Tray(const std::vector<std::string> &serialNumbers)
    {
        QFile file(trayFile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string &serialNumber : serialNumbers)
            file.write(QByteArray::fromStdString(serialNumber + '\n'));
    }

    bool Shows(std::size_t i, TileState state, const char *serialNumber)
    {
        return QTest::qWaitFor(
            [&] {
                const auto &tiles = station_->Board().Tiles();
                return i < tiles.size() && tiles[i].state == state &&
                       tiles[i].serialNumber == serialNumber;
            },
            GenerouslyMs);
    }
    const Station::Tile &TileAt(std::size_t i) const { return station_->Board().Tiles().at(i); }

    std::unique_ptr<Station::StationController> station_;
    int beeps_ = 0;

private:
    QTemporaryDir folder_;
    QString trayFile_;
    FakeVendorLibrary fake_;
    CommandLine::Options options_;
    bool stopped_ = false;

public:
    void Plug(const std::vector<std::string> &serialNumbers) { Tray(serialNumbers); }
};

TEST_F(WindowsStationTest, ModulesComeAndGoAndTakeTheFirstFreeTile)
{
    Plug({"UMU00001"});
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMU00001"));
    Plug({"UMU00001", "UMU00002"});
    ASSERT_TRUE(Shows(1, TileState::Pass, "UMU00002"));
    EXPECT_EQ(TileAt(1).name, QStringLiteral("2"));

    // Pulled: its verdict stays until another module takes the tile.
    Plug({"UMU00002"});
    ASSERT_TRUE(QTest::qWaitFor([this] { return TileAt(0).pulled; }, GenerouslyMs));
    EXPECT_EQ(station_->Window().Tiles[0]->StateLabel->text(), QStringLiteral("PASS"));
    Plug({"UMU00002", "UMU00003"});
    ASSERT_TRUE(Shows(0, TileState::Pass, "UMU00003"));
    EXPECT_FALSE(TileAt(0).pulled);
    EXPECT_EQ(station_->Board().Tiles().size(), 2u);
    EXPECT_EQ(station_->Window().Counts->text(),
              QStringLiteral(
                  "tested 3, passed 3, failed 0, erred 0, first-pass yield 100 % (3 of 3)"));
    EXPECT_EQ(beeps_, 0);
}

} // namespace
