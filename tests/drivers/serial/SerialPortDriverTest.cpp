// The serial-port driver against fake USB serial adapters (umockdev): which
// ports it lists and with which names, and which module it opens.

#include "SerialPortFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using MockSerial::MockSerialBus;
using namespace SerialPortTesting;

namespace {

// --- Listing ---

struct BusCase {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char *name;
    // Run inside the test on that test's own bus, so the cases share no adapters.
    std::function<void(MockSerialBus &)> build;
    std::uint32_t modules;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside BusCase; without
// it a failing case would be printed as raw bytes.
void PrintTo(const BusCase &c, std::ostream *out) { *out << c.name; }

class CountTest : public SerialPortDriverTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(CountTest, CountsOnlyTheChipMakersUsbPorts)
{
    GetParam().build(bus);
    EXPECT_EQ(Count(), GetParam().modules);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, CountTest,
    ::testing::Values(BusCase{"NoModule", [](MockSerialBus &) {}, 0},
                      BusCase{"OneModule", [](MockSerialBus &b) { b.AddAdapter(); }, 1},
                      BusCase{"TwoModules",
                              [](MockSerialBus &b) {
                                  b.AddAdapter();
                                  b.AddAdapter({.tty = "ttyUSB1", .serialNumber = "UMU00002"});
                              },
                              2},
                      BusCase{"OtherMakersAdapterAndBuiltInPortDoNotCount",
                              [](MockSerialBus &b) {
                                  // Three ports but one module: the built-in port has no USB
                                  // vendor, the adapter of vendor 067b has the wrong one, and only
                                  // ttyUSB1, with the default vendor, counts.
                                  b.AddBuiltInPort();
                                  b.AddAdapter(
                                      {.tty = "ttyUSB0", .vendorId = "067b", .productId = "2303"});
                                  b.AddAdapter({.tty = "ttyUSB1"});
                              },
                              1}),
    [](const ::testing::TestParamInfo<BusCase> &info) { return std::string(info.param.name); });

TEST_F(SerialPortDriverTest, ListsTheProductStringAndSerialNumberOfIndexZero)
{
    bus.AddAdapter({.tty = "ttyUSB0", .product = ModuleDescription, .serialNumber = "UMU00001"});
    std::string description;
    std::string serialNumber;
    EXPECT_EQ(ListName(0, &DriverTable::descriptionOf, description), Status::Ok);
    EXPECT_EQ(ListName(0, &DriverTable::serialNumberOf, serialNumber), Status::Ok);
    EXPECT_EQ(description, ModuleDescription);
    EXPECT_EQ(serialNumber, "UMU00001");
}

TEST_F(SerialPortDriverTest, IndexFollowsThePortNamesAndEndsWithTheLastModule)
{
    // Neither the order they came in, nor its reverse, nor plain text order.
    bus.AddAdapter({.tty = "ttyUSB2", .serialNumber = "TWO"});
    // As plain text "ttyUSB10" comes before "ttyUSB2". The expected order ONE, TWO, TEN therefore
    // needs the number in the name compared as a number.
    bus.AddAdapter({.tty = "ttyUSB10", .serialNumber = "TEN"});
    bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "ONE"});
    std::vector<std::string> serialNumbers(3);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ListName(i, &DriverTable::serialNumberOf, serialNumbers[i]), Status::Ok);
    EXPECT_EQ(serialNumbers, (std::vector<std::string>{"ONE", "TWO", "TEN"}));
    std::string past;
    // Three modules have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(ListName(3, &DriverTable::serialNumberOf, past), Status::DeviceNotFound);
}

TEST_F(SerialPortDriverTest, LongProductStringStaysInsideTheNameArea)
{
    const std::string longName(600, 'x');
    bus.AddAdapter({.product = longName});
    // The 16 bytes behind the area are guards. Everything is filled with a non-zero byte, so a
    // zero found inside the area was written by the driver, and a changed guard shows an overrun.
    char area[NameAreaSize + 16];
    std::memset(area, 0x7e, sizeof(area));
    ASSERT_EQ(driver.descriptionOf(0, area), Status::Ok);
    const std::size_t length = strnlen(area, NameAreaSize);
    ASSERT_LT(length, NameAreaSize) << "no terminating zero inside the name area";
    // A long name may be cut, but not to fewer than 50 characters, and what is left must be the
    // start of the real name.
    EXPECT_GT(length, 49u);
    EXPECT_EQ(std::string(area, length), longName.substr(0, length));
    for (std::size_t i = NameAreaSize; i < sizeof(area); ++i)
        ASSERT_EQ(area[i], 0x7e) << "written past the name area at " << i;
}

TEST_F(SerialPortDriverTest, RefusesListingRequestsItCannotAnswer)
{
    // With a module present, a refusal below must come from the null pointer and not from an empty
    // list.
    bus.AddAdapter();
    EXPECT_EQ(driver.countDevices(nullptr), Status::InvalidParameter);
    // Each entry is a pointer to a member that is itself a function pointer, hence driver.*entry
    // first and the call after it.
    for (const ListingEntry entry : {&DriverTable::descriptionOf, &DriverTable::serialNumberOf,
                                     &DriverTable::portNameOf, &DriverTable::locationOf})
        EXPECT_EQ((driver.*entry)(0, nullptr), Status::InvalidParameter);
    DriverHandle handle = nullptr;
    EXPECT_EQ(driver.open(OpenBy::Description, nullptr, &handle), Status::InvalidParameter);
    EXPECT_EQ(driver.open(OpenBy::Description, ModuleDescription, nullptr),
              Status::InvalidParameter);
}

// Listing reads sysfs only: neither our adapters, nor another maker's, nor a
// built-in port is opened (the mock counts every open of each node).
TEST_F(SerialPortDriverTest, ListingOpensNoPort)
{
    MockModule &builtIn = bus.AddBuiltInPort();
    MockModule &otherMakers =
        bus.AddAdapter({.tty = "ttyUSB0", .vendorId = "067b", .productId = "2303"});
    MockModule &ours = bus.AddAdapter({.tty = "ttyUSB1"});

    std::string name;
    char port[NameAreaSize] = {};
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(ListName(0, &DriverTable::descriptionOf, name), Status::Ok);
    EXPECT_EQ(ListName(0, &DriverTable::serialNumberOf, name), Status::Ok);
    // Checked first, because a call through a null entry would crash the test instead of failing
    // it.
    ASSERT_NE(driver.portNameOf, nullptr);
    EXPECT_EQ(driver.portNameOf(0, port), Status::Ok);
    EXPECT_STREQ(port, "/dev/ttyUSB1");
    // Three ports are on the bus, but only ours takes an index, so index 1 is already past the
    // end.
    EXPECT_EQ(driver.portNameOf(1, port), Status::DeviceNotFound);
    for (const MockModule *module : {&builtIn, &otherMakers, &ours})
        EXPECT_EQ(module->Opens(), 0u) << module->DevicePath() << " was opened";

    // The count does see an open.
    Close(Open());
    // Shows that the zeros above mean something: the same counter does move when a port is opened.
    EXPECT_EQ(ours.Opens(), 1u);
}

// The kernel gives USB strings as UTF-8; they come out byte for byte, the
// longest a USB string descriptor can hold (126 bytes) included.
TEST_F(SerialPortDriverTest, NamesAreTheUsbStringsExactly)
{
    // Letters of two bytes, long names and outer spaces must all come through unchanged. The last
    // name is 63 bytes and a two-byte letter, 65 in all, so a cut after 64 bytes would split that
    // letter.
    const std::string cases[] = {
        "modu\xc5\x82 \xc4\x85\xc4\x87\xc4\x99\xc5\x82\xc5\x84\xc3\xb3\xc5\x9b\xc5\xba\xc5\xbc",
        std::string(63, 'M'),
        "  spaces around  ",
        std::string(63, '\x4e') + "\xc5\x81",
    };
    const std::size_t count = sizeof cases / sizeof cases[0];
    // Port numbers rise with the case number, so listing index i is case i in the loop below.
    for (std::size_t i = 0; i < count; ++i)
        bus.AddAdapter({.tty = "ttyUSB" + std::to_string(i),
                        .product = cases[i],
                        .serialNumber = "\xc5\x81" + std::to_string(i)});
    for (std::size_t i = 0; i < count; ++i) {
        std::string description;
        std::string serialNumber;
        const auto index = static_cast<std::uint32_t>(i);
        EXPECT_EQ(ListName(index, &DriverTable::descriptionOf, description), Status::Ok);
        EXPECT_EQ(ListName(index, &DriverTable::serialNumberOf, serialNumber), Status::Ok);
        EXPECT_EQ(description, cases[i]);
        EXPECT_EQ(serialNumber, "\xc5\x81" + std::to_string(i));
    }
    EXPECT_EQ(driver.nameEncoding, NameEncoding::Utf8);
}

// --- Opening ---

TEST_F(SerialPortDriverTest, OpensOnlyByTheExactProductString)
{
    // Another maker's adapter with the very same product string is not ours.
    bus.AddAdapter({.tty = "ttyUSB0", .vendorId = "10c4", .productId = "ea60"});
    // Ours is listed after the foreign adapter with the same product string, so a search that
    // ignored the vendor would meet the wrong port first.
    bus.AddAdapter({.tty = "ttyUSB1"});
    const struct {
        const char *description;
        DeviceStatus status;
    } cases[] = {
        {"uniwersalny modul usb", Status::Ok},
        {"uniwersalny modul", Status::DeviceNotFound}, // a prefix is no match
        {"uniwersalny modul usb2", Status::DeviceNotFound},
        {"Uniwersalny modul usb", Status::DeviceNotFound},
        {"", Status::DeviceNotFound},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TryOpen(c.description), c.status) << '"' << c.description << '"';
        // Close removes the handle from the list even when closing fails, so the loop ends, and
        // each row starts with no port held open by the one before.
        while (!opened.empty())
            Close(opened.back());
    }
}

TEST_F(SerialPortDriverTest, WithNoModuleOpenFindsNothing)
{
    // The system does have a serial port here, just none that belongs to a module.
    bus.AddBuiltInPort();
    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotFound);
}

TEST_F(SerialPortDriverTest, OfTwoMatchingModulesOpenTakesTheFirstListed)
{
    // Added in the other order, so neither bus order nor its reverse passes.
    MockModule &second = bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "B"});
    // Added last but named ttyUSB0, so it is first in the listing and must be the one opened.
    MockModule &first = bus.AddAdapter({.tty = "ttyUSB0", .serialNumber = "A"});
    const DriverHandle handle = Open();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    // Which port was opened shows only in where the bytes arrive: the 32 bytes must reach this
    // module, and the other must have received none.
    EXPECT_EQ(first.Receive(32, 2s), TestBlock());
    EXPECT_TRUE(second.Drain().empty());
}

TEST_F(SerialPortDriverTest, OpensTheModuleThatMatchesNotTheFirstListed)
{
    // Index 0 goes to a module with another product string, so an open that simply took the first
    // port would fail here.
    MockModule &other = bus.AddAdapter({.tty = "ttyUSB0", .product = "inny modul"});
    MockModule &wanted = bus.AddAdapter({.tty = "ttyUSB1"});
    const DriverHandle handle = Open();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(wanted.Receive(32, 2s), TestBlock());
    EXPECT_TRUE(other.Drain().empty());
}

TEST_F(SerialPortDriverTest, OpensBySerialNumberToo)
{
    // Both adapters keep the same default product string, so only the serial number can tell them
    // apart.
    bus.AddAdapter({.tty = "ttyUSB0", .serialNumber = "A1"});
    MockModule &wanted = bus.AddAdapter({.tty = "ttyUSB1", .serialNumber = "B2"});
    // ASSERT, because opened.back() below needs the handle that a successful open puts there.
    ASSERT_EQ(TryOpen("B2", OpenBy::SerialNumber), Status::Ok);
    const DriverHandle handle = opened.back();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(wanted.Receive(32, 2s), TestBlock());
}

// Two modules with the same names, told apart by the USB port each sits in:
// the USB device's name in sysfs, listed in the ports' order, not the bus's.
TEST_F(SerialPortDriverTest, ListsAndOpensByTheUsbPortsLocation)
{
    MockModule &inPortOne = bus.AddAdapter({.tty = "ttyUSB1"}); // the bus's 1-1
    bus.AddAdapter({.tty = "ttyUSB0"});                         // and 1-2
    // Locations follow the order of adding, the listing follows the port names: ttyUSB0 was added
    // second, so index 0 is "1-2" and index 1 is "1-1".
    std::string location;
    EXPECT_EQ(ListName(0, &DriverTable::locationOf, location), Status::Ok);
    EXPECT_EQ(location, "1-2");
    EXPECT_EQ(ListName(1, &DriverTable::locationOf, location), Status::Ok);
    EXPECT_EQ(location, "1-1");
    EXPECT_EQ(ListName(2, &DriverTable::locationOf, location), Status::DeviceNotFound);

    // An unused location, an empty text and a device path must all find nothing; only the location
    // exactly as listed opens the module.
    EXPECT_EQ(TryOpen("1-3", OpenBy::Location), Status::DeviceNotFound);
    EXPECT_EQ(TryOpen("", OpenBy::Location), Status::DeviceNotFound);
    EXPECT_EQ(TryOpen("/dev/ttyUSB1", OpenBy::Location), Status::DeviceNotFound);
    ASSERT_EQ(TryOpen("1-1", OpenBy::Location), Status::Ok);
    const DriverHandle handle = opened.back();
    Configure(handle);
    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(inPortOne.Receive(32, 2s), TestBlock());
}

TEST_F(SerialPortDriverTest, EveryCallOnAHandleThatIsNotOpenIsAnInvalidHandle)
{
    bus.AddAdapter();
    const DriverHandle closed = Open();
    Close(closed);
    // One handle that was valid once, and three that never were. The last two point to no object
    // of the driver's, so the driver has to recognise its handles by value before it reads through
    // them.
    const DriverHandle handles[] = {closed, nullptr, reinterpret_cast<DriverHandle>(0x1234),
                                    reinterpret_cast<DriverHandle>(~std::uintptr_t{0})};
    std::uint8_t buffer[32] = {};
    // Buffer, length and result pointer are all valid, so the handle is the only thing the calls
    // can object to.
    std::uint32_t moved = 0;
    for (DriverHandle handle : handles) {
        SCOPED_TRACE(testing::Message() << "handle " << handle);
        EXPECT_EQ(driver.close(handle), Status::InvalidHandle);
        EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::InvalidHandle);
        EXPECT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::InvalidHandle);
        EXPECT_EQ(driver.setTimeouts(handle, 100, 100), Status::InvalidHandle);
        EXPECT_EQ(driver.setDivisor(handle, 12), Status::InvalidHandle);
        EXPECT_EQ(driver.write(handle, buffer, 32, &moved), Status::InvalidHandle);
        EXPECT_EQ(driver.read(handle, buffer, 32, &moved), Status::InvalidHandle);
    }
}

} // namespace
