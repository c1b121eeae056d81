// The driver's link codes turned into the kernel's termios flags, without a
// port.

#include "SerialLinkCodes.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <cstdint>
#include <optional>

namespace {

TEST(DataCharacteristicsFor, MapsTheChipsCodesAndRefusesOthers)
{
    // All the bits a data format may touch. The mask must cover the whole set, or a bit left from
    // the earlier format, such as PARODD, would survive a change to no parity.
    constexpr std::uint32_t Format = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    // Stop code 2 adds CSTOPB, and code 1 is refused. Parity codes 1 to 4 give odd, even, mark and
    // space; mark and space are the CMSPAR pair, with and without PARODD.
    const struct {
        std::uint8_t bits, stop, parity;
        std::optional<std::uint32_t> cflag;
    } cases[] = {
        {8, 0, 0, CS8},
        {7, 2, 1, CS7 | CSTOPB | PARENB | PARODD},
        {8, 0, 2, CS8 | PARENB},
        {8, 0, 3, CS8 | PARENB | CMSPAR | PARODD},
        {8, 0, 4, CS8 | PARENB | CMSPAR},
        {6, 0, 0, std::nullopt},
        {9, 0, 0, std::nullopt},
        {8, 1, 0, std::nullopt},
        {8, 0, 5, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = SerialLinkCodes::DataCharacteristicsFor(c.bits, c.stop, c.parity);
        SCOPED_TRACE(testing::Message()
                     << int(c.bits) << "/" << int(c.stop) << "/" << int(c.parity));
        // Stops on a mismatch, so that *c.cflag below is read only when the row has a value.
        ASSERT_EQ(got.has_value(), c.cflag.has_value());
        if (got) {
            EXPECT_EQ(got->control.bits, *c.cflag);
            EXPECT_EQ(got->control.mask, Format);
            EXPECT_EQ(got->input.mask, 0u);
            // Bits outside the format survive the change.
            EXPECT_EQ(got->control.AppliedTo(CLOCAL | CREAD | CS5 | PARENB),
                      CLOCAL | CREAD | *c.cflag);
        }
    }
}

TEST(FlowControlFor, MapsTheChipsCodesAndRefusesOthers)
{
    using SerialLinkCodes::Handshake;
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0000), Handshake::None);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0100), Handshake::RtsCts);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0200), Handshake::DtrDsr);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0400), Handshake::XonXoff);
    // 0x0300 is 0x0100 and 0x0200 together: the codes are single choices, not flags to be
    // combined.
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0300), std::nullopt);
    EXPECT_EQ(SerialLinkCodes::FlowControlFor(0x0001), std::nullopt);
    // The code 0x0200 is understood above, but turning it into a line change is refused, so the
    // two steps fail separately.
    EXPECT_EQ(SerialLinkCodes::HandshakeChange(Handshake::DtrDsr, 0x11, 0x13), std::nullopt)
        << "the kernel's tty has no DTR/DSR handshake";
}

} // namespace
