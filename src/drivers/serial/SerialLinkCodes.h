#pragma once
// The driver's own link codes (data bits, stop bits, parity, flow control)
// turned into the kernel's termios flags. Kept apart from the driver so the
// arithmetic can be checked without a port.
//
// The flag values are the kernel's, which <termios.h> names too; this header
// includes neither that nor the kernel's own termios header, as the two
// cannot meet in one file.

#include <cstdint>
#include <optional>
#include <utility>

namespace SerialLinkCodes {

// The bits under `mask` become `bits`; the others stay as they are.
struct FlagChange {
    std::uint32_t bits = 0;
    std::uint32_t mask = 0;

    std::uint32_t AppliedTo(std::uint32_t flags) const { return (flags & ~mask) | bits; }
};

struct LineChange {
    FlagChange control; // c_cflag
    FlagChange input;   // c_iflag
    // XON and XOFF characters (c_cc[VSTART], c_cc[VSTOP]) when they change.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> flowCharacters;
};

// Empty for a code the chip does not have.
std::optional<LineChange> DataCharacteristicsFor(std::uint8_t wordLength, std::uint8_t stopBits,
                                                 std::uint8_t parity);

enum class Handshake { None, RtsCts, DtrDsr, XonXoff };

// Empty for a code the chip does not have.
std::optional<Handshake> FlowControlFor(std::uint16_t flowControl);
// Empty for a handshake the kernel's tty does not offer (DTR/DSR).
std::optional<LineChange> HandshakeChange(Handshake handshake, std::uint8_t xon, std::uint8_t xoff);

} // namespace SerialLinkCodes
