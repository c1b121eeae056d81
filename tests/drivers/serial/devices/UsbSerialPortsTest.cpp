// The order in which the USB serial ports are listed, and so their indexes.

#include "UsbSerialPorts.h"

#include <gtest/gtest.h>

namespace {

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
