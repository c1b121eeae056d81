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

} // namespace
