// --list and --test on the stand-in for the chip maker's library: the same
// library calls as the window's Devices, Open, Send and Close, and the
// library's own failures reaching standard error.

#include "ConsoleRun.h"
#include "ConsoleRunCapture.h"
#include "DeviceAccess.h"
#include "FakeVendorLibrary.h"
#include "StandInLibraryInUse.h"
#include "VendorLibraryDriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ConsoleRunLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseStandInLibrary(fake));
        h = FakeVendorLibrary::HandleText(
            reinterpret_cast<DriverHandle>(FakeFtd2xx::DefaultHandle));
        // Tests pick log lines by position, so calls made while setting up must not be in front of
        // them.
        fake.ClearLog();
    }

    void TearDown() override
    {
        // Asked before the state is reset and the library unloaded, so the count is what the run
        // itself left. It holds for failed runs as well: each must close what it opened.
        EXPECT_EQ(fake.Control().openHandles, 0u);
        DeviceAccess::ResetState();
        VendorLibraryDriver::Unload();
    }

    static CommandLine::Options Options(CommandLine::Action action, std::uint32_t count = 1)
    {
        return ConsoleRunCapture::ModuleOptions(action, count);
    }

    int Go(CommandLine::Action action, std::uint32_t count = 1)
    {
        return Go(Options(action, count));
    }

    int Go(const CommandLine::Options &options)
    {
        const ConsoleRunCapture::Outcome run = ConsoleRunCapture::Run("usb-module-tester", options);
        out = ConsoleRunCapture::WithoutTimes(run.out);
        err = run.err;
        return run.status;
    }

    FakeVendorLibrary fake;
    std::string h; // the module's handle as the log shows it
    std::string out;
    std::string err;
};

TEST_F(ConsoleRunLibraryTest, TestMakesTheWindowsLibraryCalls)
{
    // The 32 bytes 0x30 to 0x4F as the log writes them, two hex digits each.
    const std::string block = "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f";
    EXPECT_EQ(Go(CommandLine::Action::Test, 2), ConsoleRun::ExitStatus::AllGood);
    // One count and two name calls list the single module, then it is opened by description (flag
    // 2) and set up once. Just Purge, Write and Read repeat for the second exchange, and one Close
    // ends the run.
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{
                              "FT_ListDevices(addr, null, 0x80000000)",
                              "FT_ListDevices(0, addr, 0x40000002)",
                              "FT_ListDevices(0, addr, 0x40000001)",
                              "FT_OpenEx(\"uniwersalny modul usb\", 2, addr)",
                              "FT_SetDataCharacteristics(" + h + ", 8, 0, 0)",
                              "FT_SetFlowControl(" + h + ", 0, 17, 19)",
                              "FT_SetTimeouts(" + h + ", 100, 100)",
                              "FT_SetDivisor(" + h + ", 12)",
                              "FT_Purge(" + h + ", 1)",
                              "FT_Write(" + h + ", " + block + ", 32, addr)",
                              "FT_Read(" + h + ", addr, 32, addr)",
                              "FT_Purge(" + h + ", 1)",
                              "FT_Write(" + h + ", " + block + ", 32, addr)",
                              "FT_Read(" + h + ", addr, 32, addr)",
                              "FT_Close(" + h + ")",
                          }));
    EXPECT_EQ(out, "1: sent 32, received 32, T ms, ok\n2: sent 32, received 32, T ms, ok\n"
                   "good 2/2, median T ms, worst T ms\n");
    EXPECT_EQ(err, "");
}

TEST_F(ConsoleRunLibraryTest, ListMakesTheWindowsListingCallsForEachModule)
{
    fake.Control().deviceCount = 2;
    EXPECT_EQ(Go(CommandLine::Action::List), ConsoleRun::ExitStatus::AllGood);
    // One count, then description and serial number for each index: 1 + 2 x 2 = 5 calls. No
    // FT_OpenEx may appear, as listing opens nothing.
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{
                              "FT_ListDevices(addr, null, 0x80000000)",
                              "FT_ListDevices(0, addr, 0x40000002)",
                              "FT_ListDevices(0, addr, 0x40000001)",
                              "FT_ListDevices(1, addr, 0x40000002)",
                              "FT_ListDevices(1, addr, 0x40000001)",
                          }));
    // The library names no port and tells no location.
    EXPECT_EQ(out,
              "0  uniwersalny modul usb  FT5EED01  -\n1  uniwersalny modul usb  FT5EED01  -\n");
}

TEST_F(ConsoleRunLibraryTest, TheLibrarysAnswersAndFailuresDecideTheExitStatus)
{
    // The reply "012" matches the block's first three bytes, so the first fault is at index 3,
    // where 0x33 was sent. A short answer counts as a differing one, not as a driver failure.
    fake.Control().echo = false;
    fake.Control().replyLength = 3;
    std::memcpy(fake.Control().reply, "012", 3);
    EXPECT_EQ(Go(CommandLine::Action::Test), ConsoleRun::ExitStatus::AnswerDiffered);
    EXPECT_EQ(out, "1: sent 32, received 3, T ms, byte 3 missing (0x33 expected)\n"
                   "good 0/1, median T ms, worst T ms\n");

    fake.Control().echo = true;
    fake.Control().status[FakeFtd2xx::Read] = Status::IoError;
    // Three exchanges are asked for but the error appears once: the run stops at the first driver
    // failure instead of repeating it.
    EXPECT_EQ(Go(CommandLine::Action::Test, 3), ConsoleRun::ExitStatus::DriverFailed);
    EXPECT_EQ(err, "FT_Read - General IO Error...\n");

    // Cleared first, so that the next failure can come only from there being no module.
    fake.Control().status[FakeFtd2xx::Read] = Status::Ok;
    fake.Control().deviceCount = 0;
    EXPECT_EQ(Go(CommandLine::Action::Test), ConsoleRun::ExitStatus::DriverFailed);
    // An empty listing is not itself the error; the words are those of the open that finds no
    // module. Nothing was exchanged, so no summary is printed either.
    EXPECT_EQ(err, "Open_USB_Device_By_Device_Description - Device Not Found....\n");
    EXPECT_EQ(out, "");
}

TEST_F(ConsoleRunLibraryTest, DescriptionExpectAndJsonOnTheLibrary)
{
    std::strcpy(fake.Control().description, "inny modul");
    fake.Control().echo = false;
    fake.Control().replyLength = 2;
    std::memcpy(fake.Control().reply, "OK", 2);
    CommandLine::Options options = Options(CommandLine::Action::Test, 2);
    options.description = "inny modul";
    // With an expected answer given, the reply is compared with it and not with the block sent,
    // and the read asks for its length, 2, instead of 32.
    options.expect = {'O', 'K'};
    options.json = true;
    EXPECT_EQ(Go(options), ConsoleRun::ExitStatus::AllGood);
    EXPECT_EQ(fake.Log().at(3), "FT_OpenEx(\"inny modul\", 2, addr)"); // after the listing
    EXPECT_EQ(fake.Log().at(10), "FT_Read(" + h + ", addr, 2, addr)"); // after Purge, Write

    // Text that is not valid JSON gives an empty object here, so the checks on the driver and
    // description below would fail.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    // The library's name on this system: libftd2xx.so, ftd2xx.dll, ...
    EXPECT_EQ(json["driver"].toString().toStdString(),
              std::string("FTDI D2XX library (") + VendorLibraryDriver::LibraryFileName() + ")");
    EXPECT_EQ(json["description"].toString(), QStringLiteral("inny modul"));
    // The expected bytes are written in hex: 'O' is 0x4F and 'K' is 0x4B.
    EXPECT_EQ(json["expected"].toString(), QStringLiteral("4f4b"));
    const QJsonArray exchanges = json["exchanges"].toArray();
    ASSERT_EQ(exchanges.size(), 2);
    EXPECT_EQ(exchanges[1].toObject()["received"].toInt(), 2);
    EXPECT_EQ(exchanges[1].toObject()["ok"], QJsonValue(true));
    EXPECT_EQ(json["summary"].toObject()["good"].toInt(), 2);
    EXPECT_EQ(json["exit_status"].toInt(), 0);
}

// --serial opens through the library's open by serial number (flag 1), once
// the listing has shown a module of that serial number and description.
TEST_F(ConsoleRunLibraryTest, SerialOpensByTheLibrarysSerialNumberFlag)
{
    CommandLine::Options options = Options(CommandLine::Action::Test);
    options.serialNumber = QStringLiteral("FT5EED01");
    EXPECT_EQ(Go(options), ConsoleRun::ExitStatus::AllGood);
    const std::vector<std::string> log = fake.Log();
    // Stops the test with a clear message when the log is too short; at(3) would throw.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.at(3), "FT_OpenEx(\"FT5EED01\", 1, addr)");

    fake.ClearLog();
    options.serialNumber = QStringLiteral("FT5EED02");
    EXPECT_EQ(Go(options), ConsoleRun::ExitStatus::DriverFailed);
    // rfind with position 0 matches only at the start of a line, so npos means the line is not an
    // FT_OpenEx call.
    for (const std::string &line : fake.Log())
        EXPECT_EQ(line.rfind("FT_OpenEx", 0), std::string::npos) << "opened what it did not list";

    // Cleared so that the location alone selects the module. The library tells no locations, so
    // even a well-formed "1-1" is refused, with words that say why.
    options.serialNumber.clear();
    options.location = QStringLiteral("1-1");
    EXPECT_EQ(Go(options), ConsoleRun::ExitStatus::DriverFailed);
    EXPECT_NE(err.find("cannot tell which USB port"), std::string::npos) << err;
}

} // namespace
