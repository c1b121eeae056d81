// The USB serial ports as sysfs shows them, from trees of our own: which
// ports count, the names as the kernel's files hold them, and the order in
// which they are listed, and so their indexes.

#include "UsbSerialPorts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A sysfs of our own: ttys in class/tty linked into devices/, as the
// kernel links them.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "umt-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "class/tty");
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const fs::path &file, const std::string &content) const
    {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file, std::ios::binary) << content;
    }

    // A USB device `usb` (under devices/) with a tty, and the files as the
    // kernel writes them: the text and a line end.
    void UsbTty(const std::string &usb, const std::string &tty, const std::string &vendor,
                const std::string &product, const std::string &serial) const
    {
        Write(usb + "/idVendor", vendor + "\n");
        Write(usb + "/product", product + "\n");
        Write(usb + "/serial", serial + "\n");
        fs::create_symlink("../../" + usb + "/" + tty + "/tty/" + tty, root / "class/tty" / tty);
    }

    std::vector<UsbSerialPorts::Port> List() const
    {
        std::vector<UsbSerialPorts::Port> ports;
        EXPECT_EQ(UsbSerialPorts::List(0x0403, ports, root.string()), 0);
        return ports;
    }

    fs::path root;
};

std::vector<std::string> Devices(const std::vector<UsbSerialPorts::Port> &ports)
{
    std::vector<std::string> devices;
    devices.reserve(ports.size());
    for (const auto &port : ports)
        devices.push_back(port.device);
    return devices;
}

// A module picks its strings itself; the listing hands them on exactly, a
// line end inside them, ESC and bytes that are not UTF-8 included.
TEST_F(SysfsTree, NamesAreTheFilesTextsExactly)
{
    const std::string product = "\x1b[2J\"%s\"\nsecond line \xc5";
    UsbTty("devices/usb1/1-1", "ttyUSB0", "0403", product, "UMU\x1b]0;x\x07");
    const auto ports = List();
    ASSERT_EQ(ports.size(), 1U);
    EXPECT_EQ(ports[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].product, product);
    EXPECT_EQ(ports[0].serialNumber, "UMU\x1b]0;x\x07");
}

// Only the maker's vendor ID as the kernel writes it counts. (Read as a
// number by strtoul alone, " 403" and "+403" were the maker's too.)
TEST_F(SysfsTree, OnlyTheMakersVendorIdCounts)
{
    const struct {
        const char *vendor;
        bool listed;
    } cases[] = {
        {"0403", true},  {"1546", false},  {" 403", false}, {"-fbfd", false},
        {"+403", false}, {"0x403", false}, {"", false},     {"00403", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vendor);
        fs::remove_all(root);
        fs::create_directories(root / "class/tty");
        UsbTty("devices/usb1/1-1", "ttyUSB0", c.vendor, "p", "s");
        EXPECT_EQ(List().size(), c.listed ? 1U : 0U);
    }
}

// A tty counts only through a link into the device tree: not one that goes
// to a folder beside it whose name starts the same, nor up past the root.
TEST_F(SysfsTree, OnlyLinksIntoTheDeviceTreeCount)
{
    UsbTty("devices/usb1/1-1", "ttyUSB0", "0403", "module", "1");
    UsbTty("devicesX/usb1/1-1", "ttyUSB1", "0403", "beside", "2");
    Write("devices/usb2/2-1/idVendor", "0403\n");
    fs::create_symlink("../../../../../../../../../devices/usb2/2-1/ttyUSB2",
                       root / "class/tty/ttyUSB2");
    fs::create_symlink(root / "devices/usb1/1-1/ttyUSB3", root / "class/tty/ttyUSB3");
    Write("class/tty/ttyUSB4", "not a link");
    EXPECT_EQ(Devices(List()), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB3"}));
}

TEST(PortNameBefore, OrdersByNameWithTheNumberAsANumber)
{
    const struct {
        const char *left, *right;
        bool before;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB1", true},   {"/dev/ttyUSB2", "/dev/ttyUSB10", true},
        {"/dev/ttyUSB10", "/dev/ttyUSB2", false}, {"/dev/ttyACM9", "/dev/ttyUSB0", true},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false},  {"/dev/ttyUSB", "/dev/ttyUSB0", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UsbSerialPorts::PortNameBefore(c.left, c.right), c.before)
            << c.left << " before " << c.right;
}

// Only a USB device's own name is a location; an interface ("1-1:1.0"), the
// root hub ("usb1") or a tampered name is not.
TEST(IsUsbLocation, TakesTheKernelsNamesOfUsbPortsOnly)
{
    const struct {
        const char *name;
        bool location;
    } cases[] = {
        {"1-1", true},     {"1-1.2", true},  {"3-10.4.7", true}, {"12-3", true},
        {"", false},       {"usb1", false},  {"1-1:1.0", false}, {"1", false},
        {"1-", false},     {"-1", false},    {"1-1.", false},    {"1.1-2", false},
        {"1-1..2", false}, {"1-1-2", false}, {"1-1 ", false},    {"../1-1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UsbSerialPorts::IsUsbLocation(c.name), c.location) << '"' << c.name << '"';
}

} // namespace
