// The chip maker's library path, against the stand-in library the tests
// build: every call must reach the library with its arguments intact and
// hand its answer back unchanged, and a library lacking any call is refused
// and released.

#include "VendorLibraryDriver.h"
#include "FakeVendorLibrary.h"
#include "SharedLibrary.h"
#include "ThisProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

class VendorLibraryDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.Attach()) << fake.Failure();
        table = VendorLibraryDriver::Load(FakeVendorLibrary::FullPath());
        ASSERT_NE(table, nullptr) << VendorLibraryDriver::LoadFailure();
    }

    void TearDown() override { VendorLibraryDriver::Unload(); }

    // Opens the module through the table and forgets the open call.
    DriverHandle OpenModule()
    {
        DriverHandle handle = nullptr;
        EXPECT_EQ(table->open(OpenBy::Description, "uniwersalny modul usb", &handle), Status::Ok);
        fake.ClearLog();
        return handle;
    }

    FakeVendorLibrary fake;
    const DriverTable *table = nullptr;
};

// Each entry of the table reaches the library call it stands for, and the
// table says which library it is.
TEST_F(VendorLibraryDriverTest, EveryEntryReachesItsOwnLibraryCall)
{
    EXPECT_TRUE(VendorLibraryDriver::IsLoaded());
    EXPECT_TRUE(VendorLibraryDriver::LoadFailure().empty());
    EXPECT_EQ(std::string(table->name),
              std::string("FTDI D2XX library (") + VendorLibraryDriver::LibraryFileName() + ")");
    EXPECT_EQ(table->portNameOf, nullptr) << "the library names no port";

    const DriverHandle handle = OpenModule();
    std::uint32_t count = 0;
    char area[NameAreaSize] = {};
    DriverHandle bySerialNumber = nullptr;
    std::uint8_t block[1] = {'0'};
    std::uint32_t moved = 0;
    EXPECT_EQ(table->countDevices(&count), Status::Ok);
    EXPECT_EQ(table->descriptionOf(0, area), Status::Ok);
    EXPECT_EQ(table->serialNumberOf(0, area), Status::Ok);
    EXPECT_EQ(table->open(OpenBy::SerialNumber, "FT5EED01", &bySerialNumber), Status::Ok);
    EXPECT_EQ(table->setDataCharacteristics(handle, 8, 0, 0), Status::Ok);
    EXPECT_EQ(table->setFlowControl(handle, 0, 17, 19), Status::Ok);
    EXPECT_EQ(table->setTimeouts(handle, 100, 100), Status::Ok);
    EXPECT_EQ(table->setDivisor(handle, 12), Status::Ok);
    EXPECT_EQ(table->write(handle, block, 1, &moved), Status::Ok);
    EXPECT_EQ(table->read(handle, block, 1, &moved), Status::Ok);
    EXPECT_EQ(table->close(handle), Status::Ok);

    std::vector<std::string> calls;
    for (const std::string &line : fake.Log())
        calls.push_back(line.substr(0, line.find('(')));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"FT_ListDevices", "FT_ListDevices", "FT_ListDevices",
                                        "FT_OpenEx", "FT_SetDataCharacteristics",
                                        "FT_SetFlowControl", "FT_SetTimeouts", "FT_SetDivisor",
                                        "FT_Purge", "FT_Write", "FT_Read", "FT_Close"}));
    EXPECT_EQ(fake.Log().at(3), "FT_OpenEx(\"FT5EED01\", 1, addr)") << "by serial number";

    // It lists no location, so it opens by none, and asks the library nothing.
    fake.ClearLog();
    DriverHandle byLocation = nullptr;
    EXPECT_EQ(table->locationOf, nullptr);
    EXPECT_EQ(table->open(OpenBy::Location, "1-1", &byLocation), Status::InvalidParameter);
    EXPECT_TRUE(fake.Log().empty());
}

TEST_F(VendorLibraryDriverTest, ListingWritesCountAndNamesThroughTheCallersAreas)
{
    fake.Control().deviceCount = 3;
    std::strcpy(fake.Control().description, "second module");
    std::strcpy(fake.Control().serialNumber, "SN000042");

    std::uint32_t count = 0;
    char description[NameAreaSize] = {};
    char serial[NameAreaSize] = {};
    EXPECT_EQ(table->countDevices(&count), Status::Ok);
    EXPECT_EQ(table->descriptionOf(2, description), Status::Ok);
    EXPECT_EQ(table->serialNumberOf(2, serial), Status::Ok);

    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(description, "second module");
    EXPECT_STREQ(serial, "SN000042");
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{
                              "FT_ListDevices(addr, null, 0x80000000)",
                              "FT_ListDevices(2, addr, 0x40000002)",
                              "FT_ListDevices(2, addr, 0x40000001)",
                          }));
}

TEST_F(VendorLibraryDriverTest, OpenHandsBackThePointerSizedHandleWhole)
{
    DriverHandle handle = nullptr;
    ASSERT_EQ(table->open(OpenBy::Description, "uniwersalny modul usb", &handle), Status::Ok);

    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle), FakeFtd2xx::DefaultHandle);
    EXPECT_EQ(fake.Log(),
              std::vector<std::string>{"FT_OpenEx(\"uniwersalny modul usb\", 2, addr)"});
}

// Values chosen so that swapped, cut or sign-extended arguments show: high
// bits set in the 8- and 16-bit ones, and every argument different.
TEST_F(VendorLibraryDriverTest, SettingCallsPassEveryArgumentUnchanged)
{
    const DriverHandle handle = OpenModule();
    const std::string h = FakeVendorLibrary::HandleText(handle);

    struct Case {
        std::function<DeviceStatus()> call;
        std::string expected;
    };
    const std::vector<Case> cases{
        {[&] { return table->setDataCharacteristics(handle, 7, 2, 4); },
         "FT_SetDataCharacteristics(" + h + ", 7, 2, 4)"},
        {[&] { return table->setDataCharacteristics(handle, 0xF8, 0x81, 0x82); },
         "FT_SetDataCharacteristics(" + h + ", 248, 129, 130)"},
        {[&] { return table->setFlowControl(handle, LinkCodes::FlowXonXoff, 0x11, 0x13); },
         "FT_SetFlowControl(" + h + ", 1024, 17, 19)"},
        {[&] { return table->setFlowControl(handle, 0xFFFF, 0x91, 0xFE); },
         "FT_SetFlowControl(" + h + ", 65535, 145, 254)"},
        {[&] { return table->setTimeouts(handle, 100, 250); },
         "FT_SetTimeouts(" + h + ", 100, 250)"},
        {[&] { return table->setTimeouts(handle, 0xFFFFFFFF, 0); },
         "FT_SetTimeouts(" + h + ", 4294967295, 0)"},
        {[&] { return table->setDivisor(handle, 12); }, "FT_SetDivisor(" + h + ", 12)"},
        {[&] { return table->setDivisor(handle, 0xC00C); }, "FT_SetDivisor(" + h + ", 49164)"},
    };
    for (const Case &c : cases) {
        fake.ClearLog();
        EXPECT_EQ(c.call(), Status::Ok) << c.expected;
        EXPECT_EQ(fake.Log(), std::vector<std::string>{c.expected});
    }
}

TEST_F(VendorLibraryDriverTest, TransfersMoveTheBytesAndReportTheirCounts)
{
    const DriverHandle handle = OpenModule();
    const std::string h = FakeVendorLibrary::HandleText(handle);

    std::uint8_t block[3] = {0x30, 0x80, 0xFF};
    std::uint32_t written = 0;
    ASSERT_EQ(table->write(handle, block, 3, &written), Status::Ok);
    std::uint8_t answer[32] = {};
    std::uint32_t received = 0;
    ASSERT_EQ(table->read(handle, answer, 32, &received), Status::Ok);
    ASSERT_EQ(table->close(handle), Status::Ok);

    EXPECT_EQ(written, 3u);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 4),
              (std::vector<std::uint8_t>{0x30, 0x80, 0xFF, 0}));
    EXPECT_EQ(fake.Control().openHandles, 0u);
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{
                              "FT_Purge(" + h + ", 1)",
                              "FT_Write(" + h + ", 3080ff, 3, addr)",
                              "FT_Read(" + h + ", addr, 32, addr)",
                              "FT_Close(" + h + ")",
                          }));
}

// Bytes that came in before a write (a late answer to the previous block)
// are dropped before it goes out, so the read after it shows only its answer.
TEST_F(VendorLibraryDriverTest, WriteDropsTheInputWaitingFromBefore)
{
    const DriverHandle handle = OpenModule();
    const std::uint8_t late[] = {'X', 'Y', 'Z'};
    std::memcpy(fake.Control().waiting, late, sizeof late);
    fake.Control().waitingLength = sizeof late;

    std::uint8_t block[4] = {'0', '1', '2', '3'};
    std::uint32_t written = 0;
    ASSERT_EQ(table->write(handle, block, 4, &written), Status::Ok);
    std::uint8_t answer[8] = {};
    std::uint32_t received = 0;
    ASSERT_EQ(table->read(handle, answer, 8, &received), Status::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(answer), received), "0123");

    // A purge that fails fails the write, before anything goes out.
    fake.ClearLog();
    fake.Control().status[FakeFtd2xx::Purge] = Status::IoError;
    EXPECT_EQ(table->write(handle, block, 4, &written), Status::IoError);
    EXPECT_EQ(fake.Log(), std::vector<std::string>{"FT_Purge(" +
                                                   FakeVendorLibrary::HandleText(handle) + ", 1)"});
}

// Each call must hand back its own call's status, not another's, and not
// squeeze it into the named codes: the layer words the box from it.
TEST_F(VendorLibraryDriverTest, EveryCallHandsBackTheLibrarysStatusUnchanged)
{
    const DriverHandle handle = OpenModule();
    std::uint32_t count = 0;
    char area[NameAreaSize] = {};
    DriverHandle opened = nullptr;
    std::uint8_t buffer[32] = {};
    std::uint32_t moved = 0;

    struct Case {
        FakeFtd2xx::Call call;
        std::function<DeviceStatus()> invoke;
    };
    const std::vector<Case> cases{
        {FakeFtd2xx::ListDevices, [&] { return table->countDevices(&count); }},
        {FakeFtd2xx::ListDevices, [&] { return table->descriptionOf(0, area); }},
        {FakeFtd2xx::ListDevices, [&] { return table->serialNumberOf(0, area); }},
        {FakeFtd2xx::OpenEx,
         [&] { return table->open(OpenBy::Description, "uniwersalny modul usb", &opened); }},
        {FakeFtd2xx::Close, [&] { return table->close(handle); }},
        {FakeFtd2xx::SetDataCharacteristics,
         [&] { return table->setDataCharacteristics(handle, 8, 0, 0); }},
        {FakeFtd2xx::SetFlowControl, [&] { return table->setFlowControl(handle, 0, 17, 19); }},
        {FakeFtd2xx::SetTimeouts, [&] { return table->setTimeouts(handle, 100, 100); }},
        {FakeFtd2xx::SetDivisor, [&] { return table->setDivisor(handle, 12); }},
        {FakeFtd2xx::Write, [&] { return table->write(handle, buffer, 32, &moved); }},
        {FakeFtd2xx::Read, [&] { return table->read(handle, buffer, 32, &moved); }},
    };
    for (const DeviceStatus status : {Status::IoError, DeviceStatus{0x80000007u}}) {
        for (const Case &c : cases) {
            fake.Control().status[c.call] = status + static_cast<DeviceStatus>(c.call);
        }
        for (const Case &c : cases) {
            EXPECT_EQ(c.invoke(), status + static_cast<DeviceStatus>(c.call)) << "call " << c.call;
        }
    }
}

TEST_F(VendorLibraryDriverTest, AfterUnloadTheTableAnswersNotSupportedWithoutCallingIn)
{
    const DriverHandle handle = OpenModule();
    VendorLibraryDriver::Unload();

    std::uint32_t count = 0;
    std::uint8_t buffer[4] = {};
    std::uint32_t moved = 0;
    EXPECT_FALSE(VendorLibraryDriver::IsLoaded());
    EXPECT_EQ(table->countDevices(&count), Status::NotSupported);
    EXPECT_EQ(table->write(handle, buffer, 4, &moved), Status::NotSupported);
    EXPECT_EQ(table->close(handle), Status::NotSupported);
    EXPECT_TRUE(fake.Log().empty());
}

// --- Libraries that must not be used ------------------------------------------

bool StillLoaded(const std::string &path) { return SharedLibrary::IsLoaded(path); }

TEST(VendorLibraryDriverRefusal, ALibraryLackingAnyOneCallIsNotUsedAndNotKept)
{
    for (const auto &[call, path] : FakeVendorLibrary::LackingOneCall()) {
        SCOPED_TRACE(call);
        EXPECT_EQ(VendorLibraryDriver::Load(path.c_str()), nullptr);
        EXPECT_FALSE(VendorLibraryDriver::IsLoaded());
        EXPECT_NE(VendorLibraryDriver::LoadFailure().find(call), std::string::npos)
            << VendorLibraryDriver::LoadFailure();
        EXPECT_FALSE(StillLoaded(path));
    }
}

// FT_Purge is the one call the library may lack: it is used all the same,
// and writes then go out as they are (waiting bytes stay in the answer).
TEST(VendorLibraryDriverWithoutPurge, IsUsedAndWritesWithoutPurging)
{
    FakeVendorLibrary fake;
    ASSERT_TRUE(fake.Attach(FakeVendorLibrary::WithoutPurgePath())) << fake.Failure();
    const DriverTable *table = VendorLibraryDriver::Load(FakeVendorLibrary::WithoutPurgePath());
    ASSERT_NE(table, nullptr) << VendorLibraryDriver::LoadFailure();

    DriverHandle handle = nullptr;
    ASSERT_EQ(table->open(OpenBy::Description, "uniwersalny modul usb", &handle), Status::Ok);
    fake.Control().waiting[0] = 'X';
    fake.Control().waitingLength = 1;
    fake.ClearLog();
    std::uint8_t block[2] = {'0', '1'};
    std::uint8_t answer[8] = {};
    std::uint32_t moved = 0;
    EXPECT_EQ(table->write(handle, block, 2, &moved), Status::Ok);
    EXPECT_EQ(table->read(handle, answer, 8, &moved), Status::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(answer), moved), "X01");
    EXPECT_EQ(table->close(handle), Status::Ok);
    const std::string h = FakeVendorLibrary::HandleText(handle);
    EXPECT_EQ(fake.Log(), (std::vector<std::string>{"FT_Write(" + h + ", 3031, 2, addr)",
                                                    "FT_Read(" + h + ", addr, 8, addr)",
                                                    "FT_Close(" + h + ")"}));
    VendorLibraryDriver::Unload();
}

TEST(VendorLibraryDriverRefusal, AMissingLibraryIsNotUsed)
{
    EXPECT_EQ(VendorLibraryDriver::Load("/nonexistent/libftd2xx.so"), nullptr);
    EXPECT_FALSE(VendorLibraryDriver::IsLoaded());
    EXPECT_FALSE(VendorLibraryDriver::LoadFailure().empty());
}

TEST(VendorLibraryDriverRefusal, LoadingAnotherLibraryReleasesTheFirst)
{
    ASSERT_NE(VendorLibraryDriver::Load(FakeVendorLibrary::FullPath()), nullptr);
    EXPECT_TRUE(StillLoaded(FakeVendorLibrary::FullPath()));
    EXPECT_EQ(VendorLibraryDriver::Load("/nonexistent/libftd2xx.so"), nullptr);
    EXPECT_FALSE(StillLoaded(FakeVendorLibrary::FullPath()));
}

// --- The real program's search and its words -----------------------------------

// A library of the right name in the current or the program's folder must
// never be picked up by the real program's search: that is how a planted
// library would get in. Where the system keeps the library in one folder
// (Windows), the Windows suite has put the stand-in there, and that copy
// is the one taken.
TEST(VendorLibraryDriverSearch, TakesTheSystemCopyAndNeverAPlantedOne)
{
    namespace fs = std::filesystem;
    const std::string file = VendorLibraryDriver::LibraryFileName();
    const fs::path currentFolder =
        fs::temp_directory_path() / ("umt-planted-" + ThisProcess::Tag());
    fs::create_directories(currentFolder);
    const std::vector<fs::path> planted{currentFolder / file, ThisProcess::ProgramFolder() / file};
    for (const fs::path &copy : planted) {
        fs::copy_file(FakeVendorLibrary::FullPath(), copy, fs::copy_options::overwrite_existing);
    }
    const fs::path before = fs::current_path();
    fs::current_path(currentFolder);

    // A genuine library installed on this machine may load; the planted ones not.
    const bool loaded = VendorLibraryDriver::Load() != nullptr;
    const std::string &failure = VendorLibraryDriver::LoadFailure();
    const fs::path system = FakeVendorLibrary::SystemCopyPath();
    const bool systemCopyLoaded = !system.empty() && StillLoaded(system.string());
    const std::vector<bool> plantedLoaded{StillLoaded(planted[0].string()),
                                          StillLoaded(planted[1].string())};
    VendorLibraryDriver::Unload();

    fs::current_path(before);
    fs::remove_all(currentFolder);
    fs::remove(planted[1]);
    EXPECT_EQ(plantedLoaded, (std::vector<bool>{false, false}));
    if (!system.empty()) {
        EXPECT_TRUE(loaded) << failure;
        EXPECT_TRUE(systemCopyLoaded) << system.string();
    }
}

// What the error box shows under its text when the library is missing or
// lacks a call: what was looked for, where, and the system's own words.
TEST(VendorLibraryDriverSearch, SaysWhatWasLookedForAndWhere)
{
    const std::string absent = "umt-absent-" + ThisProcess::Tag() + ".dll";
    ASSERT_EQ(VendorLibraryDriver::LoadFromSystem(absent.c_str()), nullptr);
    const std::string &notFound = VendorLibraryDriver::LoadFailure();
    EXPECT_EQ(notFound.rfind("The chip maker's driver library " + absent + " ", 0), 0u) << notFound;
    const std::filesystem::path systemFolder = SharedLibrary::SystemFolder();
    if (!systemFolder.empty()) {
        EXPECT_NE(notFound.find(" was not found in the system directory (" + systemFolder.string() +
                                ")."),
                  std::string::npos)
            << notFound;
    } else {
        EXPECT_NE(notFound.find("could not be loaded: "), std::string::npos) << notFound;
    }
    EXPECT_NE(notFound.find("see the README"), std::string::npos) << notFound;

    const auto lacking = FakeVendorLibrary::LackingOneCall().front();
    ASSERT_EQ(VendorLibraryDriver::Load(lacking.second.c_str()), nullptr);
    EXPECT_EQ(VendorLibraryDriver::LoadFailure(),
              lacking.second + " lacks the call " + lacking.first + ".");
}

// While nothing is loaded, the table answers every call with Not Supported
// and hands the words of the failed load to the error box.
TEST(VendorLibraryDriverSearch, TheTableWithoutALibraryGivesTheLoadFailureAsItsReason)
{
    const DriverTable &table = VendorLibraryDriver::Driver();
    ASSERT_EQ(VendorLibraryDriver::Load("/nonexistent/ftd2xx-absent"), nullptr);
    std::uint32_t count = 0;
    EXPECT_EQ(table.countDevices(&count), Status::NotSupported);
    ASSERT_NE(table.lastFailureReason, nullptr);
    ASSERT_NE(table.lastFailureReason(), nullptr);
    EXPECT_EQ(std::string(table.lastFailureReason()), VendorLibraryDriver::LoadFailure());
    EXPECT_EQ(VendorLibraryDriver::LoadFailure().rfind(
                  "/nonexistent/ftd2xx-absent could not be loaded: ", 0),
              0u)
        << VendorLibraryDriver::LoadFailure();

    // A library that loads has no words of its own beyond its statuses.
    FakeVendorLibrary fake;
    ASSERT_TRUE(fake.Attach()) << fake.Failure();
    ASSERT_EQ(VendorLibraryDriver::Load(FakeVendorLibrary::FullPath()), &table);
    EXPECT_EQ(table.lastFailureReason(), nullptr);
    VendorLibraryDriver::Unload();
}

} // namespace
