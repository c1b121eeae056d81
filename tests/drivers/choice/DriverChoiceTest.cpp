// The real program's choice of driver, on fake USB serial adapters (umockdev)
// and the stand-in for the chip maker's library: the library when it loads
// with all nine calls and sees a module, or when the kernel has no port of
// vendor 0403; otherwise the kernel's ports; --driver forces one. A "Device
// Not Found" says when the other driver would have seen the module.

#include "DriverChoice.h"
#include "DeviceAccess.h"
#include "FakeVendorLibrary.h"
#include "MockSerialBus.h"
#include "SerialPortDriver.h"
#include "VendorLibraryDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using DriverChoice::Census;
using DriverChoice::Pick;
using DriverChoice::Preference;

namespace {

// Decide is tested alone here, on counts written by hand, so neither a bus nor a library takes
// part and a failing row points to the rule itself.
TEST(DriverChoiceRule, PicksByWhatEachDriverSeesUnlessForced)
{
    const Census none{};
    // The four values are whether the library can be used, how many modules it sees, whether the
    // system has a serial driver, and how many ports that driver has. The empty braces above make
    // them all false or zero.
    const Census librarySeesOne{true, 1, true, 0};
    const Census librarySeesNoneNoPorts{true, 0, true, 0};
    const Census librarySeesNonePorts{true, 0, true, 2};
    const Census librarySeesOnePorts{true, 1, true, 2};
    const Census noLibraryPorts{false, 0, true, 1};
    const Census noLibraryNoPorts{false, 0, true, 0};
    const Census libraryOnlySystem{true, 0, false, 0}; // Windows
    // Left to itself the rule asks the library first: {true, 1, true, 2} gives the library
    // although two ports are there, while {true, 0, true, 2} gives the ports. When neither side
    // sees anything, a usable library still wins. A forced driver is not swapped for the other:
    // Preference::Library with {false, 0, true, 1} gives None, not the port.
    const struct {
        const char *what;
        Preference preference;
        Census census;
        Pick expected;
    } cases[] = {
        {"library sees a module", Preference::Automatic, librarySeesOne, Pick::Library},
        {"library and ports both see one", Preference::Automatic, librarySeesOnePorts,
         Pick::Library},
        {"library sees none, no kernel port", Preference::Automatic, librarySeesNoneNoPorts,
         Pick::Library},
        {"library sees none, kernel ports", Preference::Automatic, librarySeesNonePorts,
         Pick::Serial},
        {"no library, kernel ports", Preference::Automatic, noLibraryPorts, Pick::Serial},
        {"no library, no port", Preference::Automatic, noLibraryNoPorts, Pick::Serial},
        {"no system serial driver", Preference::Automatic, libraryOnlySystem, Pick::Library},
        {"nothing at all", Preference::Automatic, none, Pick::None},
        {"forced library that sees none", Preference::Library, librarySeesNonePorts, Pick::Library},
        {"forced library, not there", Preference::Library, noLibraryPorts, Pick::None},
        {"forced serial, library sees one", Preference::Serial, librarySeesOne, Pick::Serial},
        {"forced serial, no system serial driver", Preference::Serial, libraryOnlySystem,
         Pick::None},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's text tells which one
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(DriverChoice::Decide(c.preference, c.census), c.expected) << c.what;
}

// Runs the whole choice, with a mock bus for the kernel's side and a fake library for the other.
// The driver in use and the error reporter belong to DeviceAccess and not to the fixture, so
// TearDown has to reset them for the next test.
class DriverChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.InMockEnvironment())
            << "not inside the umockdev preload: the choice would count the real machine's ports";
        ASSERT_TRUE(fake.Attach()) << fake.Failure();
        // The lambda holds a pointer to this fixture, so it must not stay installed once the
        // fixture is destroyed; TearDown puts the earlier reporter back.
        previous = DeviceAccess::SetErrorReporter(
            [this](const DeviceAccess::ErrorReport &report) { reports.push_back(report); });
    }

    void TearDown() override
    {
        DeviceAccess::SetErrorReporter(previous);
        DeviceAccess::ResetState();
        // Done here as after each row of the table below, so that the next choice does not start
        // with this one's library loaded.
        VendorLibraryDriver::Unload();
    }

    // The defaults stand for a user who forces nothing and has the library; a test passes another
    // path to make loading fail.
    DriverChoice::Choice Choose(Preference preference = Preference::Automatic,
                                const std::string &library = FakeVendorLibrary::FullPath())
    {
        return DriverChoice::ForRealModules(preference, library.c_str());
    }

    // What the layer reports when "Open" finds no module on `choice`.
    DeviceAccess::ErrorReport OpenFindingNothing(const DriverChoice::Choice &choice)
    {
        DeviceAccess::UseDriver(choice.driver);
        // Reports from before the open are dropped, so the one returned can only come from the
        // open itself.
        reports.clear();
        EXPECT_EQ(DeviceAccess::Open_USB_Device_By_Device_Description("uniwersalny modul usb"),
                  Status::DeviceNotFound);
        // back() needs an element, so a missing report comes out as a default-built one.
        return reports.empty() ? DeviceAccess::ErrorReport{} : reports.back();
    }

    MockSerial::MockSerialBus bus;
    FakeVendorLibrary fake;
    // What SetErrorReporter handed back in SetUp, kept only to be restored.
    DeviceAccess::ErrorReporter previous;
    std::vector<DeviceAccess::ErrorReport> reports;
};

// A path that cannot be loaded, which makes the library count as not available.
const char *const NoLibrary = "/nonexistent/libftd2xx.so";

TEST_F(DriverChoiceTest, TakesTheDriverThatSeesTheModule)
{
    const std::string library = FakeVendorLibrary::FullPath();
    const std::string serialName = SerialPortDriver::Driver().name;
    const std::string libraryName = "FTDI D2XX library (libftd2xx.so)";
    // The reason is checked by a fragment, so only the count, option or call name that matters is
    // fixed, not the wording around it.
    struct Case {
        std::string what;
        std::string library;
        std::uint32_t libraryModules;
        bool kernelPort;
        Preference preference;
        std::string expectedName; // empty: no driver
        std::string whyHas;
    };
    std::vector<Case> cases{
        {"library sees one", library, 1, false, Preference::Automatic, libraryName,
         "sees 1 module"},
        {"library sees one beside a port", library, 2, true, Preference::Automatic, libraryName,
         "sees 2 modules"},
        {"library sees none, no port", library, 0, false, Preference::Automatic, libraryName,
         "no serial port of vendor 0403"},
        {"library sees none, a port", library, 0, true, Preference::Automatic, serialName,
         "1 serial port of vendor 0403"},
        {"no library", NoLibrary, 0, true, Preference::Automatic, serialName, "not available"},
        {"forced library", library, 0, true, Preference::Library, libraryName, "--driver=library"},
        {"forced library, not there", NoLibrary, 0, true, Preference::Library, "",
         "cannot be used"},
        {"forced serial", library, 1, false, Preference::Serial, serialName, "--driver=serial"},
    };
    // Adds one row for each library that lacks a call. The fake is set to one module and the bus
    // has no port, so a driver that accepted the incomplete library would choose it; the expected
    // result is the serial driver, with the lacking call named in the reason.
    for (const auto &[call, path] : FakeVendorLibrary::LackingOneCall())
        cases.push_back(
            {"library without " + call, path, 1, false, Preference::Automatic, serialName, call});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MockSerial::MockSerialBus ownBus; // a fresh bus: adapters cannot be taken away
        if (c.kernelPort)
            ownBus.AddAdapter();
        // Set before Choose, because the choice rests on the count found at that moment.
        fake.Control().deviceCount = c.libraryModules;
        const DriverChoice::Choice choice = Choose(c.preference, c.library);
        if (c.expectedName.empty()) {
            EXPECT_EQ(choice.driver, nullptr);
        } else {
            // ASSERT, because the next line reads through the pointer.
            ASSERT_NE(choice.driver, nullptr);
            EXPECT_EQ(choice.driver->name, c.expectedName);
        }
        EXPECT_NE(choice.why.find(c.whyHas), std::string::npos) << choice.why;
        // Without this the next row could be answered by the library loaded for this one instead
        // of by the path it names.
        VendorLibraryDriver::Unload();
    }
}

TEST_F(DriverChoiceTest, CallsGoThroughToTheChosenDriver)
{
    MockSerial::MockModule &module = bus.AddAdapter();
    module.StartEcho();
    // With no module in the library and one port in the kernel, the choice falls on the serial
    // ports, so the calls below reach the mock adapter.
    fake.Control().deviceCount = 0;
    const DriverChoice::Choice choice = Choose();
    ASSERT_NE(choice.driver, nullptr);
    // The driver behind the choice is checked by address, while the calls below go through
    // choice.driver, the table handed to the layer.
    ASSERT_EQ(DriverChoice::ChosenDriver(), &SerialPortDriver::Driver());
    EXPECT_EQ(choice.driver->nameEncoding, NameEncoding::Utf8);
    DeviceAccess::UseDriver(choice.driver);

    ASSERT_EQ(DeviceAccess::GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceAccess::DeviceCount, 1u);
    EXPECT_EQ(DeviceAccess::DevicePortName(0), "/dev/ttyUSB0");
    ASSERT_EQ(DeviceAccess::Open_USB_Device_By_Device_Description("uniwersalny modul usb"),
              Status::Ok);
    // Long, so that the echo is never lost to a busy machine's clock; it
    // ends the read as soon as it is in.
    ASSERT_EQ(DeviceAccess::SetFTTimeouts(10000, 10000), Status::Ok);
    const std::string echo = "echo";
    // The layer sends from its own shared buffer, so the bytes must be in place before the write;
    // the 4 passed below is the length of "echo".
    std::copy(echo.begin(), echo.end(), DeviceAccess::SendBuffer);
    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(4), 4u);
    EXPECT_EQ(DeviceAccess::ReadFTDeviceBuffer(4), 4u);
    // The length is given because received bytes carry no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(DeviceAccess::ReceiveBuffer), 4), "echo");
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    EXPECT_TRUE(reports.empty());
    module.StopEcho();
}

TEST_F(DriverChoiceTest, DeviceNotFoundSaysWhenTheOtherDriverSeesTheModule)
{
    // The library forced while the kernel's driver has the module's port.
    bus.AddAdapter();
    fake.Control().deviceCount = 0;
    DeviceAccess::ErrorReport report = OpenFindingNothing(Choose(Preference::Library));
    EXPECT_EQ(report.text, "Open_USB_Device_By_Device_Description - Device Not Found....");
    EXPECT_EQ(report.reason, "The chip maker's library sees no module, but the kernel has 1 "
                             "serial port of vendor 0403. To use the kernel's serial ports, "
                             "start the tool with --driver=serial.");
    // The reason belongs to that failure alone, not to the next one.
    reports.clear();
    // A null handle makes the close fail, which yields a second, unrelated report whose reason
    // must be empty.
    DeviceAccess::DeviceHandle = nullptr;
    DeviceAccess::CloseFTDevice();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "");

    // The kernel's ports forced while only the library sees the module.
    fake.Control().deviceCount = 1;
    // An adapter cannot be unplugged from the first bus, so a new, empty one takes its place and
    // the kernel's count drops from 1 to 0.
    MockSerial::MockSerialBus empty;
    VendorLibraryDriver::Unload();
    // The mirror of the first half: the library now counts 1 module and the kernel no port, so the
    // hint names the other option.
    report = OpenFindingNothing(Choose(Preference::Serial));
    EXPECT_EQ(report.reason, "The kernel has no serial port of vendor 0403, but the chip maker's "
                             "library sees 1 module. To use the library, start the tool with "
                             "--driver=library.");
}

TEST_F(DriverChoiceTest, DeviceNotFoundAddsNothingWhenTheChosenDriverSeesModules)
{
    MockSerial::AdapterSetup other;
    // A port of the right vendor but with another product string: the chosen driver counts 1, yet
    // the open finds no match. A hint about the other driver would mislead here, so the reason
    // stays empty.
    other.product = "another module";
    bus.AddAdapter(other);
    fake.Control().deviceCount = 0;
    const DriverChoice::Choice choice = Choose();
    ASSERT_EQ(DriverChoice::ChosenDriver(), &SerialPortDriver::Driver());
    EXPECT_EQ(OpenFindingNothing(choice).reason, "");
}

} // namespace
