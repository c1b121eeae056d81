/*
 * Builds the byte and word tables the chip shows the host, as plain functions without shared
 * state. An Identity goes in, and its numbers and texts come out in the device descriptor, the
 * string descriptors and the EEPROM image, so these agree with each other. Descriptors start with
 * their length and type, and 16-bit values go low byte first.
 */
#include "Ft232rDescriptors.h"

#include <algorithm>

namespace Ft232rDescriptors {

Identity Module(const std::string &serialNumber, const std::string &product)
{
    // The values follow the member order of Identity, so that order must not change without
    // changing this.
    return {0x0403, 0x6001, 0x0600, "FTDI", product, serialNumber};
}

Identity OtherVendorsAdapter(const std::string &product)
{
    return {0x1546, 0x0503, 0x0600, "u-blox AG", product, "UBX00001"};
}

namespace {

void Put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The device and interface descriptors name these indices and StringDescriptor answers them, so
// both sides use the same constants.
constexpr std::uint8_t ManufacturerIndex = 1;
constexpr std::uint8_t ProductIndex = 2;
constexpr std::uint8_t SerialNumberIndex = 3;
// A string descriptor's length is one byte: at most 126 UTF-16 units.
constexpr std::size_t MaxStringUnits = 126;

std::vector<std::uint8_t> StringBytes(const std::u16string &units)
{
    const std::size_t count = std::min(units.size(), MaxStringUnits);
    // The length counts its own two header bytes: "AB" gives 6, 3, 0x41, 0, 0x42, 0. Units beyond
    // the limit are cut off.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * count), 3};
    for (std::size_t i = 0; i < count; ++i)
        Put16(out, units[i]);
    return out;
}

} // namespace

std::vector<std::uint8_t> DeviceDescriptor(const Identity &identity)
{
    std::vector<std::uint8_t> out{18, 1};
    Put16(out, 0x0200);                  // USB 2.0
    out.insert(out.end(), {0, 0, 0, 8}); // class in the interface; 8-byte control packets
    Put16(out, identity.vendorId);
    Put16(out, identity.productId);
    Put16(out, identity.bcdDevice);
    out.insert(out.end(), {ManufacturerIndex, ProductIndex, SerialNumberIndex, 1});
    return out;
}

std::vector<std::uint8_t> ConfigurationDescriptor()
{
    std::vector<std::uint8_t> out{9, 2};
    // The total covers the configuration, the interface and both endpoints, 32 bytes; it must grow
    // with anything added below.
    Put16(out, 9 + 9 + 7 + 7);
    // One interface, value 1, no string, bus powered with remote wake-up, 90 mA.
    out.insert(out.end(), {1, 1, 0, 0xa0, 45});
    // Interface 0: two endpoints, vendor-specific class, the product string.
    out.insert(out.end(), {9, 4, 0, 0, 2, 0xff, 0xff, 0xff, ProductIndex});
    for (const std::uint8_t endpoint : {BulkInEndpoint, BulkOutEndpoint}) {
        out.insert(out.end(), {7, 5, endpoint, 2}); // bulk
        Put16(out, MaxPacketSize);
        out.push_back(0);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const Identity &identity,
                                                          std::uint8_t index)
{
    switch (index) {
    case 0:
        return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};
    case ManufacturerIndex:
        return StringBytes(Utf16FromUtf8(identity.manufacturer));
    case ProductIndex:
        return StringBytes(Utf16FromUtf8(identity.product));
    case SerialNumberIndex:
        return StringBytes(Utf16FromUtf8(identity.serialNumber));
    default:
        return std::nullopt;
    }
}

std::u16string Utf16FromUtf8(const std::string &text)
{
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t extra = 0;
        char32_t code = lead;
        // 0xc0 and 0xc1 could only start overlong forms, and 0xf5 and above would pass U+10FFFF.
        // They match no branch, keep extra at 0 and count as malformed below.
        if (lead >= 0xc2 && lead < 0xe0) {
            extra = 1;
            code = lead & 0x1fu;
        } else if (lead >= 0xe0 && lead < 0xf0) {
            extra = 2;
            code = lead & 0x0fu;
        } else if (lead >= 0xf0 && lead < 0xf5) {
            extra = 3;
            code = lead & 0x07u;
        }
        // A sequence cut short by the end of the text is caught here, before the loop could read
        // past it.
        bool malformed = (lead >= 0x80 && extra == 0) || at + extra >= text.size();
        for (std::size_t i = 1; !malformed && i <= extra; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            malformed = (next & 0xc0u) != 0x80u;
            // Each following byte adds six bits: C5 82 gives 5 << 6 | 2, which is U+0142.
            code = code << 6 | (next & 0x3fu);
        }
        if (malformed) {
            out.push_back(u'\uFFFD');
            // Only one byte is skipped, so the next is judged afresh: a text ending in E2 82 gives
            // two replacement characters.
            ++at;
            continue;
        }
        at += extra + 1;
        if (code >= 0x10000) {
            // What is left has 20 bits, split into two halves of 10: U+1F600 leaves 0xf600 and
            // becomes D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ffu)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::vector<std::uint16_t> EepromImage(const Identity &identity)
{
    std::vector<std::uint16_t> words(EepromWords, 0);
    words[0x00] = 0x0000;
    words[0x01] = identity.vendorId;
    words[0x02] = identity.productId;
    words[0x03] = identity.bcdDevice;
    // 0xa0 and 0x2d, which is 45 units of 2 mA, repeat the attributes and power in the
    // configuration descriptor; change them together.
    words[0x04] = 0x2da0; // 90 mA, bus powered, remote wake-up
    words[0x06] = 0x0200; // USB 2.0
    // CBUS0..3: TXLED#, RXLED#, TXDEN, PWREN#; CBUS4: SLEEP#.
    words[0x0a] = 0x1023;
    words[0x0b] = 0x0005;
    std::uint16_t checksum = 0xaaaa;
    // Runs over every word but the last, which holds the result, so the other words must be final
    // by now.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        checksum ^= words[i];
        // Rotates left by one bit, the top bit coming back in at the bottom: the first word is 0,
        // so 0xaaaa becomes 0x5555.
        checksum = static_cast<std::uint16_t>(checksum << 1 | checksum >> 15);
    }
    words.back() = checksum;
    return words;
}

} // namespace Ft232rDescriptors
