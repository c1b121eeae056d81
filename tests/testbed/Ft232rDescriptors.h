#pragma once
// What the emulated chip tells the host about itself on the control pipe:
// its USB descriptors, its string descriptors (UTF-16 from the UTF-8 texts a
// test picks) and the contents of its configuration EEPROM.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ft232rDescriptors {

// Who the chip says it is. The defaults are the chip maker's FT232R.
struct Identity {
    std::uint16_t vendorId = 0x0403;
    std::uint16_t productId = 0x6001;
    std::uint16_t bcdDevice = 0x0600;
    std::string manufacturer = "FTDI";
    std::string product = "FT232R USB UART";
    std::string serialNumber = "A5000001";
};

// The module this tool is for: the chip maker's FT232R with the module's
// product string, unless a test picks another.
Identity Module(const std::string &serialNumber = "UMU00001",
                const std::string &product = "uniwersalny modul usb");
// Another vendor's adapter that ftdi_sio serves too (u-blox, 1546:0503): the
// same chip with another identity, and the module's product string unless a
// test picks another.
Identity OtherVendorsAdapter(const std::string &product = "uniwersalny modul usb");

inline constexpr std::uint8_t BulkInEndpoint = 0x81;
inline constexpr std::uint8_t BulkOutEndpoint = 0x02;
inline constexpr std::uint16_t MaxPacketSize = 64;
inline constexpr std::size_t EepromWords = 64;

std::vector<std::uint8_t> DeviceDescriptor(const Identity &identity);
// Configuration, its one vendor-specific interface and the two bulk endpoints.
std::vector<std::uint8_t> ConfigurationDescriptor();
// Index 0 is the language list (US English); 1, 2 and 3 are the
// manufacturer, product and serial number. Nothing for any other index.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const Identity &identity,
                                                          std::uint8_t index);
// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD. A surrogate
// in the three-byte form UTF-8 leaves out (ED A0 80 to ED BF BF) becomes
// that one code unit, so a test can give a module a string that is not
// well-formed UTF-16, as a faulty or hostile one has.
std::u16string Utf16FromUtf8(const std::string &text);
// The EEPROM image: identity, power, CBUS pins left at their factory
// functions (none a GPIO, so the kernel offers no GPIO lines) and the
// checksum in the last word.
std::vector<std::uint16_t> EepromImage(const Identity &identity);

} // namespace Ft232rDescriptors
