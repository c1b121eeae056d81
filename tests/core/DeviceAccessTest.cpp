/*
 * Tests the device layer from listing and opening a module to reading its answer and closing it.
 * The layer keeps its state in globals (handle, count, last name, buffers, link settings, last
 * transfer status), so the tests set these before a call and read them after it. Calls go through
 * a driver table: mostly the simulated driver, which can be told to fail a chosen call, and for
 * some tests a hand-made table that breaks the rules. Failures arrive at an error reporter, which
 * the fixture points at a list so that each test can check what was shown and how often.
 */
#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "SimulatedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace DeviceAccess;
namespace Sim = SimulatedDriver;

namespace {

// Every test starts from the layer's start values on one simulated module,
// and records what the layer would show instead of opening a box.
class DeviceAccessTest : public ::testing::Test {
protected:
    // ResetState comes before UseDriver because it also drops the driver.
    void SetUp() override
    {
        ResetState();
        Sim::Reset();
        UseDriver(&Sim::Driver());
        previous = SetErrorReporter([this](const ErrorReport &r) { shown.push_back(r.text); });
    }
    void TearDown() override
    {
        // The reporter put in by SetUp holds this fixture's address, so the earlier one goes back
        // before the fixture is destroyed.
        SetErrorReporter(previous);
        ResetState();
        Sim::Reset();
    }

    // Brings the layer to the point where a transfer can run. A failed ASSERT leaves only this
    // helper, not the calling test, so the caller goes on and fails at its own checks.
    void OpenAndConfigure(std::uint32_t readTimeoutMs = 100)
    {
        ASSERT_EQ(Open_USB_Device_By_Device_Description("uniwersalny modul usb"), Status::Ok);
        WordLength = 8;
        ASSERT_EQ(SetFTDataCharacteristics(), Status::Ok);
        ASSERT_EQ(SetFTTimeouts(readTimeoutMs, 100), Status::Ok);
        ASSERT_EQ(SetFTDivisor(12), Status::Ok);
    }

    // The texts reported so far, oldest first; empty means that nothing was shown.
    std::vector<std::string> shown;
    ErrorReporter previous;
};

// The end of a run, and each command-line run, put the layer back as a new
// run finds it: every field a session changed is at its start value again,
// and no driver is left behind.
TEST_F(DeviceAccessTest, ResetStateBringsBackEveryStartValue)
{
    ASSERT_EQ(GetFTDeviceCount(), Status::Ok);
    ASSERT_EQ(GetFTDeviceDescription(0), Status::Ok);
    OpenAndConfigure();
    StopBits = LinkCodes::StopBits2;
    Parity = LinkCodes::ParityEven;
    FlowControl = LinkCodes::FlowRtsCts;
    ModuleSetup::FillTestBlock();
    // The inner write returns the 32 bytes it sent, and that becomes the number to read, so both
    // buffers hold data before the reset.
    ASSERT_EQ(ReadFTDeviceBuffer(WriteFTDeviceBuffer(32)), 32u);
    // Leaves a bad status in LastIOStatus. Without it the check for Ok after the reset would pass
    // even if the reset forgot that field.
    Sim::FailCall(Sim::Call::Read, Status::IoError);
    ReadFTDeviceBuffer(1);
    ErrorBoxesEnabled = false;
    ASSERT_NE(DeviceHandle, nullptr);
    ASSERT_NE(LastIOStatus, Status::Ok);

    ResetState();

    // Takes the buffer by reference so that it stays an array and begin and end cover all of it,
    // not just the bytes the test used.
    const auto allZero = [](const auto &buffer) {
        return std::all_of(std::begin(buffer), std::end(buffer), [](auto b) { return b == 0; });
    };
    EXPECT_EQ(DeviceHandle, nullptr);
    EXPECT_EQ(DeviceCount, 0u);
    EXPECT_TRUE(DeviceString.empty());
    EXPECT_TRUE(allZero(NameBuffer));
    EXPECT_TRUE(allZero(SendBuffer));
    EXPECT_TRUE(allZero(ReceiveBuffer));
    EXPECT_EQ(LastIOStatus, Status::Ok);
    EXPECT_TRUE(ErrorBoxesEnabled);
    EXPECT_EQ(WordLength, 0);
    EXPECT_EQ(StopBits, 0);
    EXPECT_EQ(Parity, 0);
    EXPECT_EQ(FlowControl, 0);
    EXPECT_EQ(CurrentDriver(), nullptr);
}

TEST_F(DeviceAccessTest, WholeSessionReachesTheModule)
{
    Sim::SetModules({{"uniwersalny modul usb", "SER-123", Sim::Answer::Echo, 0, {}}});

    EXPECT_EQ(GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceCount, 1u);
    EXPECT_EQ(GetFTDeviceDescription(0), Status::Ok);
    // Description and serial number land in the same DeviceString, so each must be looked at
    // before the next listing call overwrites it.
    EXPECT_EQ(DeviceString, "uniwersalny modul usb");
    EXPECT_EQ(GetFTDeviceSerialNo(0), Status::Ok);
    EXPECT_EQ(DeviceString, "SER-123");

    EXPECT_EQ(Open_USB_Device_By_Device_Description("uniwersalny modul usb"), Status::Ok);
    EXPECT_NE(DeviceHandle, nullptr);
    // SetFTDataCharacteristics and SetFTFlowControl take no arguments: they send what these
    // globals hold at the time, so the globals are set first.
    WordLength = 8;
    StopBits = 2;
    Parity = 2;
    FlowControl = LinkCodes::FlowRtsCts;
    EXPECT_EQ(SetFTDataCharacteristics(), Status::Ok);
    EXPECT_EQ(SetFTFlowControl(), Status::Ok);
    // Two different timeouts, so that a mix-up of read and write would show in the link state
    // below.
    EXPECT_EQ(SetFTTimeouts(100, 50), Status::Ok);
    EXPECT_EQ(SetFTDivisor(12), Status::Ok);
    const Sim::LinkState link = Sim::Link();
    EXPECT_EQ(link.wordLength, 8);
    EXPECT_EQ(link.stopBits, 2);
    EXPECT_EQ(link.parity, 2);
    EXPECT_EQ(link.flowControl, LinkCodes::FlowRtsCts);
    // The test never sets these two characters; the layer passes them along with the flow control.
    EXPECT_EQ(link.xon, 17);
    EXPECT_EQ(link.xoff, 19);
    EXPECT_EQ(link.readTimeoutMs, 100u);
    EXPECT_EQ(link.writeTimeoutMs, 50u);
    EXPECT_EQ(link.divisor, 12);
    // The rate follows from the divisor: 3,000,000 / 12 = 250,000.
    EXPECT_EQ(link.baud, 250'000u);

    ModuleSetup::FillTestBlock();
    EXPECT_EQ(WriteFTDeviceBuffer(32), 32u);
    EXPECT_EQ(ReadFTDeviceBuffer(32), 32u);
    // The module echoes, so what was received must equal what was sent, byte for byte.
    EXPECT_EQ(std::memcmp(ReceiveBuffer, SendBuffer, 32), 0);
    EXPECT_EQ(LastIOStatus, Status::Ok);

    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    EXPECT_FALSE(Sim::IsOpen());
    // A handle that is not null therefore does not mean that a module is open; the test asks the
    // simulation for that.
    EXPECT_NE(DeviceHandle, nullptr) << "closing keeps the last handle";
    EXPECT_TRUE(shown.empty());
}

// The wordings are compared to the letter, with their uneven dots and spaces. A status without a
// wording of its own shows its number, unsigned: 0xFFFFFFFF gives 4294967295 and not -1.
TEST(DeviceAccessErrorText, EachStatusHasItsWording)
{
    const struct {
        DeviceStatus status;
        const char *text;
    } cases[] = {
        {1, "FT_Write - Invalid Handle..."},
        {2, "FT_Write - Device Not Found...."},
        {3, "FT_Write - Device Not Opened..."},
        {4, "FT_Write - General IO Error..."},
        {5, "FT_Write - Insufficient Resources..."},
        {6, "FT_Write - Invalid Parameter ..."},
        {7, "FT_Write - Unknown Error (status 7)..."},
        {18, "FT_Write - Unknown Error (status 18)..."},
        {0xFFFFFFFFu, "FT_Write - Unknown Error (status 4294967295)..."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorText("FT_Write", c.status), c.text) << "status " << c.status;
}

// Each operation shows its own label once when its driver call fails, and
// hands the status back.
TEST_F(DeviceAccessTest, FailedCallShowsItsLabelOnce)
{
    // Lambdas that capture nothing convert to plain function pointers, so one table can hold every
    // operation. Write and read return a byte count, cast here only to fit the common type.
    const struct {
        Sim::Call call;
        const char *label;
        DeviceStatus (*run)();
    } cases[] = {
        {Sim::Call::CountDevices, "GetFTDeviceCount", [] { return GetFTDeviceCount(); }},
        {Sim::Call::ListDescription, "GetFTDeviceDescription",
         [] { return GetFTDeviceDescription(0); }},
        {Sim::Call::ListSerialNumber, "GetFTDeviceSerialNo", [] { return GetFTDeviceSerialNo(0); }},
        {Sim::Call::Open, "Open_USB_Device_By_Device_Description",
         [] { return Open_USB_Device_By_Device_Description("uniwersalny modul usb"); }},
        {Sim::Call::Open, "Open_USB_Device_By_Serial_Number",
         [] { return Open_USB_Device_By_Serial_Number("UMU00001"); }},
        {Sim::Call::Open, "Open_USB_Device_By_Location",
         [] { return Open_USB_Device_By_Location("1-1"); }},
        {Sim::Call::Close, "FT_Close", [] { return CloseFTDevice(); }},
        {Sim::Call::SetDataCharacteristics, "FT_SetDataCharacteristics",
         [] { return SetFTDataCharacteristics(); }},
        {Sim::Call::SetFlowControl, "FT_SetFlowControl", [] { return SetFTFlowControl(); }},
        {Sim::Call::SetTimeouts, "FT_SetTimeouts", [] { return SetFTTimeouts(100, 100); }},
        {Sim::Call::SetDivisor, "FT_SetDivisor", [] { return SetFTDivisor(12); }},
        {Sim::Call::Write, "FT_Write", [] { return DeviceStatus(WriteFTDeviceBuffer(32)); }},
        {Sim::Call::Read, "FT_Read", [] { return DeviceStatus(ReadFTDeviceBuffer(32)); }},
    };
    // No module is open in these cases. The failure set in the simulation answers first, so even
    // closing gives IoError rather than InvalidHandle.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        shown.clear();
        Sim::ClearFailures();
        Sim::FailCall(c.call, Status::IoError);
        const DeviceStatus result = c.run();
        // For a transfer the result is a count, so only its message is checked here; its status
        // goes to LastIOStatus.
        if (c.call != Sim::Call::Write && c.call != Sim::Call::Read) {
            EXPECT_EQ(result, Status::IoError);
        }
        // Comparing the whole list catches a message shown twice as well as one that is missing.
        EXPECT_EQ(shown, std::vector<std::string>{std::string(c.label) + " - General IO Error..."});
    }
}

TEST_F(DeviceAccessTest, NothingIsShownWithErrorBoxesDisabled)
{
    ErrorBoxesEnabled = false;
    EXPECT_EQ(Open_USB_Device_By_Device_Description("no such module"), Status::DeviceNotFound);
    // The open above failed, so there is no handle to close or to write to.
    EXPECT_EQ(CloseFTDevice(), Status::InvalidHandle);
    EXPECT_EQ(WriteFTDeviceBuffer(32), 0u);
    EXPECT_EQ(LastIOStatus, Status::InvalidHandle);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DeviceAccessTest, CountWithNoModuleIsZeroAndQuiet)
{
    Sim::SetModules({});
    // A stale 5 proves that the 0 below was written by the call and was not simply there before.
    DeviceCount = 5;
    EXPECT_EQ(GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceCount, 0u);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DeviceAccessTest, FailedCountLeavesWhatTheDriverLeft)
{
    Sim::SetModules({Sim::Module{}, Sim::Module{}});
    ASSERT_EQ(GetFTDeviceCount(), Status::Ok);
    ASSERT_EQ(DeviceCount, 2u);

    Sim::FailCall(Sim::Call::CountDevices, Status::IoError);
    EXPECT_EQ(GetFTDeviceCount(), Status::IoError);
    EXPECT_EQ(DeviceCount, 2u) << "the driver wrote nothing, so the earlier count stays";

    // The third argument is what the simulated driver writes as the count although it fails.
    Sim::FailCall(Sim::Call::CountDevices, Status::IoError, 7u);
    EXPECT_EQ(GetFTDeviceCount(), Status::IoError);
    EXPECT_EQ(DeviceCount, 7u) << "the layer does not touch what the driver wrote";
}

TEST_F(DeviceAccessTest, FailedListingKeepsTheEarlierName)
{
    ASSERT_EQ(GetFTDeviceDescription(0), Status::Ok);
    // The serial number would have replaced the description in DeviceString; a failed call must
    // leave the earlier name whole.
    Sim::FailCall(Sim::Call::ListSerialNumber, Status::DeviceNotFound);
    EXPECT_EQ(GetFTDeviceSerialNo(0), Status::DeviceNotFound);
    EXPECT_EQ(DeviceString, "uniwersalny modul usb");
    EXPECT_EQ(GetFTDeviceDescription(3), Status::DeviceNotFound) << "no module at index 3";
    EXPECT_EQ(DeviceString, "uniwersalny modul usb");
}

TEST_F(DeviceAccessTest, ListedNamesAreCutAt49Characters)
{
    // Both names are longer than the limit, and of different lengths, so the same cut at 49 must
    // come from the layer.
    const std::string long63(63, 'd');
    const std::string long255(255, 's');
    Sim::SetModules({{long63, long255, Sim::Answer::Echo, 0, {}}});
    ASSERT_EQ(GetFTDeviceDescription(0), Status::Ok);
    EXPECT_EQ(DeviceString, std::string(49, 'd'));
    ASSERT_EQ(GetFTDeviceSerialNo(0), Status::Ok);
    EXPECT_EQ(DeviceString, std::string(49, 's'));
}

// The driver sees the description cut to 49 characters, so a module whose
// description is exactly that prefix is the one that opens.
TEST_F(DeviceAccessTest, OpenDescriptionIsCutAt49Characters)
{
    const std::string prefix49(49, 'x');
    Sim::SetModules({{prefix49, "A", Sim::Answer::Echo, 0, {}}});
    // 53 characters are asked for. Uncut, they would match no module; cut to 49 they equal the
    // description above.
    EXPECT_EQ(Open_USB_Device_By_Device_Description(prefix49 + "tail"), Status::Ok);
    EXPECT_TRUE(Sim::IsOpen());
    EXPECT_EQ(std::string(NameBuffer), prefix49);
}

TEST_F(DeviceAccessTest, EmptyDescriptionReachesTheDriverAsEmptyText)
{
    // Old text fills the whole buffer, so the zero found at its start must come from this open.
    // Without that zero the driver would be asked for a name of z's.
    std::memset(NameBuffer, 'z', sizeof NameBuffer);
    EXPECT_EQ(Open_USB_Device_By_Device_Description(""), Status::DeviceNotFound);
    EXPECT_EQ(NameBuffer[0], '\0');
    EXPECT_EQ(shown, std::vector<std::string>{
                         "Open_USB_Device_By_Device_Description - Device Not Found...."});
}

TEST_F(DeviceAccessTest, FailedTransferStoresItsStatusAndCount)
{
    // The module has to be open and set up, so that the failures below are only the ones asked
    // for.
    OpenAndConfigure();
    ModuleSetup::FillTestBlock();
    Sim::FailCall(Sim::Call::Write, Status::IoError);
    EXPECT_EQ(WriteFTDeviceBuffer(32), 0u);
    EXPECT_EQ(LastIOStatus, Status::IoError);

    // A failure stays set until it is cleared. The good write that follows also shows that
    // LastIOStatus goes back to Ok by itself.
    Sim::ClearFailures();
    EXPECT_EQ(WriteFTDeviceBuffer(32), 32u);
    EXPECT_EQ(LastIOStatus, Status::Ok);

    Sim::FailCall(Sim::Call::Read, Status::InsufficientResources);
    EXPECT_EQ(ReadFTDeviceBuffer(32), 0u);
    EXPECT_EQ(LastIOStatus, Status::InsufficientResources);
    EXPECT_EQ(shown, (std::vector<std::string>{"FT_Write - General IO Error...",
                                               "FT_Read - Insufficient Resources..."}));
}

TEST_F(DeviceAccessTest, ShortReadWaitsForTheTimeoutAndKeepsTheRestOfTheBuffer)
{
    // This module answers with 10 bytes only, whatever is written to it here.
    Sim::SetModules({{"uniwersalny modul usb", "S", Sim::Answer::Partial, 10, {}}});
    OpenAndConfigure(100);
    ModuleSetup::FillTestBlock();
    // Marks 64 bytes, twice what will be read, so that a write past the 10 received bytes, or past
    // the 32 asked for, is noticed.
    std::memset(ReceiveBuffer, 0xEE, 64);

    ASSERT_EQ(WriteFTDeviceBuffer(32), 32u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadFTDeviceBuffer(32), 10u);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The read asks for 32 bytes, gets 10 and has to wait out its 100 ms for the rest. The 5 ms
    // below that allow for timer rounding; the wide upper limit only catches a read that hangs.
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(std::memcmp(ReceiveBuffer, SendBuffer, 10), 0);
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(ReceiveBuffer[i], 0xEE) << "byte " << i;
    // Running into the timeout is no error: the short count is the only sign of it.
    EXPECT_EQ(LastIOStatus, Status::Ok);
    EXPECT_TRUE(shown.empty());
}

// --- A driver that does not keep to the rules --------------------------------

namespace Misbehaving {
// What Transfer says it moved, however much was asked for.
std::uint32_t claimed = 0;
// What the calls below return. It outlives a single test, so a test that changes it must set it
// back to Ok.
DeviceStatus status = Status::Ok;

// Leaves the count untouched, whatever status it returns.
DeviceStatus Count(std::uint32_t *) { return status; }
DeviceStatus Name(std::uint32_t, char *area)
{
    std::memset(area, 'N', NameAreaSize); // no terminating zero at all
    return status;
}
// Serves as both write and read. It touches no data and ignores the handle, so the tests can use
// it without opening anything.
DeviceStatus Transfer(DriverHandle, void *, std::uint32_t, std::uint32_t *moved)
{
    *moved = claimed;
    return status;
}
const char *Reason() { return "the cable is on fire"; }

// The null entries stand for calls a driver does not offer; the layer has to look before it calls
// them.
const DriverTable table = {
    .name = "misbehaving",
    .countDevices = Count,
    .descriptionOf = Name,
    .serialNumberOf = Name,
    .portNameOf = Name,
    .locationOf = Name,
    .open = nullptr,
    .close = nullptr,
    .setDataCharacteristics = nullptr,
    .setFlowControl = nullptr,
    .setTimeouts = nullptr,
    .setDivisor = nullptr,
    .write = Transfer,
    .read = Transfer,
    .lastFailureReason = Reason,
    .nameEncoding = NameEncoding::Windows1250,
};
} // namespace Misbehaving

TEST_F(DeviceAccessTest, DriverClaimingTooMuchIsHeldToWhatWasAsked)
{
    UseDriver(&Misbehaving::table);
    // The claim of 40000 is cut to the 32 asked for. In the last read the request is 40000 too, so
    // there the limit is the size of the buffer itself.
    Misbehaving::claimed = 40000;
    EXPECT_EQ(WriteFTDeviceBuffer(32), 32u);
    EXPECT_EQ(ReadFTDeviceBuffer(32), 32u);
    EXPECT_EQ(ReadFTDeviceBuffer(40000), BufferSize) << "requests past the buffer are clamped";
}

TEST_F(DeviceAccessTest, NameWithoutTerminatorIsCutAt49)
{
    UseDriver(&Misbehaving::table);
    EXPECT_EQ(GetFTDeviceDescription(0), Status::Ok);
    // The driver filled its whole area without a zero, so the length can only come from the
    // layer's own limit.
    EXPECT_EQ(DeviceString, std::string(49, 'N'));
}

// Not a call the window makes: a port name is there or it is not, and no box
// says anything either way.
TEST_F(DeviceAccessTest, PortNameAndLocationAreWhatTheDriverWroteWithinItsArea)
{
    EXPECT_EQ(DevicePortName(0), "") << "the simulated module names no port";
    EXPECT_EQ(DeviceLocation(0), "1-1");
    EXPECT_TRUE(DriverTellsLocations());
    UseDriver(&Misbehaving::table);
    // Port names and locations are not held to 49 characters: they may fill the area except for
    // its last place, which is needed for the terminating zero.
    EXPECT_EQ(DevicePortName(0), std::string(NameAreaSize - 1, 'N'));
    EXPECT_EQ(DeviceLocation(0), std::string(NameAreaSize - 1, 'N'));
    // The driver still fills the area with N's when it fails, so the empty results show that the
    // status decides and not the text.
    Misbehaving::status = Status::DeviceNotFound;
    EXPECT_EQ(DevicePortName(7), "");
    EXPECT_EQ(DeviceLocation(7), "");
    Misbehaving::status = Status::Ok;
    EXPECT_TRUE(shown.empty());
    UseDriver(nullptr);
    EXPECT_FALSE(DriverTellsLocations());
}

// Each open hands the driver the name and what kind of name it is.
TEST_F(DeviceAccessTest, OpensBySerialNumberAndByLocation)
{
    Sim::Module first;
    Sim::Module second;
    // The first module keeps its default values, with location 1-1; the second must differ in both
    // names for the opens below to tell them apart.
    second.serialNumber = "UMU00002";
    second.location = "1-2";
    Sim::SetModules({first, second});
    ASSERT_EQ(Open_USB_Device_By_Serial_Number("UMU00002"), Status::Ok);
    // Modules are numbered from 0 in the order given to SetModules, so 1 is the second.
    EXPECT_TRUE(Sim::IsOpen(1));
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    ASSERT_EQ(Open_USB_Device_By_Location("1-2"), Status::Ok);
    EXPECT_TRUE(Sim::IsOpen(1));
    EXPECT_FALSE(Sim::IsOpen(0));
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    // The text of a serial number must not match when it is handed over as a location.
    EXPECT_EQ(Open_USB_Device_By_Location("UMU00001"), Status::DeviceNotFound);
    EXPECT_EQ(shown,
              std::vector<std::string>{"Open_USB_Device_By_Location - Device Not Found...."});
}

TEST_F(DeviceAccessTest, MissingCallIsReportedNotCalled)
{
    UseDriver(&Misbehaving::table);
    std::vector<ErrorReport> reports;
    // Keeps whole reports rather than just their texts. The list is local to the test, and
    // TearDown replaces this reporter before it resets the layer.
    SetErrorReporter([&](const ErrorReport &r) { reports.push_back(r); });
    EXPECT_EQ(SetFTDivisor(12), Status::NotSupported);
    // An ASSERT, because the next line reads the first report and must not run on an empty list.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "FT_SetDivisor - Not Supported...");

    // No driver at all gives the same answer as a driver that lacks the call.
    UseDriver(nullptr);
    EXPECT_EQ(GetFTDeviceCount(), Status::NotSupported);
}

TEST_F(DeviceAccessTest, ReasonComesFromTheDriverThatFailed)
{
    UseDriver(&Misbehaving::table);
    Misbehaving::status = Status::DeviceNotOpened;
    std::vector<ErrorReport> reports;
    SetErrorReporter([&](const ErrorReport &r) { reports.push_back(r); });
    WriteFTDeviceBuffer(1);
    // Set back before the ASSERT below, which would leave the test on failure and pass the bad
    // status on to later tests.
    Misbehaving::status = Status::Ok;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "FT_Write - Device Not Opened...");
    // The reason travels in a field of its own, beside the text and not inside it.
    EXPECT_EQ(reports[0].reason, "the cable is on fire");
}

// A caller that installs no reporter still learns of every failure, and
// nothing waits for a person.
TEST_F(DeviceAccessTest, WithoutAReporterFailuresGoToStandardError)
{
    UseDriver(&Misbehaving::table);
    Misbehaving::status = Status::IoError;
    // An empty reporter means that none is installed.
    SetErrorReporter({});
    std::ostringstream caught;
    // Sends std::cerr into a local stream and keeps its real buffer. Only an EXPECT stands between
    // here and the line that puts it back, so a failed check cannot skip that and leave std::cerr
    // pointing at a dead buffer.
    std::streambuf *const standardError = std::cerr.rdbuf(caught.rdbuf());
    WriteFTDeviceBuffer(1);
    Misbehaving::status = Status::Ok;
    // A call that succeeds must add nothing to the captured text.
    EXPECT_EQ(GetFTDeviceCount(), Status::Ok);
    std::cerr.rdbuf(standardError);
    // The text and the driver's reason each get a line of their own.
    EXPECT_EQ(caught.str(), "FT_Write - General IO Error...\nthe cable is on fire\n");
}

} // namespace
