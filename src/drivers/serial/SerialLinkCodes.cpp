/*
 * Translates link codes into bit-and-mask changes for the kernel's termios flags, without touching
 * a port. Flow control takes two steps: FlowControlFor recognises the code, then HandshakeChange
 * builds the change, so an unknown code and a handshake the tty lacks can be told apart.
 */
#include "SerialLinkCodes.h"

#include "DriverApi.h"

#include <asm/termbits.h>

namespace SerialLinkCodes {

std::optional<LineChange> DataCharacteristicsFor(std::uint8_t wordLength, std::uint8_t stopBits,
                                                 std::uint8_t parity)
{
    std::uint32_t bits = 0;
    switch (wordLength) {
    case LinkCodes::Bits7:
        bits |= CS7;
        break;
    case LinkCodes::Bits8:
        bits |= CS8;
        break;
    default:
        return std::nullopt;
    }

    switch (stopBits) {
    case LinkCodes::StopBits1:
        break;
    case LinkCodes::StopBits2:
        bits |= CSTOPB;
        break;
    default:
        return std::nullopt;
    }

    // Mark and space are the parity bit stuck at 1 and at 0 (CMSPAR).
    switch (parity) {
    case LinkCodes::ParityNone:
        break;
    case LinkCodes::ParityOdd:
        bits |= PARENB | PARODD;
        break;
    case LinkCodes::ParityEven:
        bits |= PARENB;
        break;
    case LinkCodes::ParityMark:
        bits |= PARENB | CMSPAR | PARODD;
        break;
    case LinkCodes::ParitySpace:
        bits |= PARENB | CMSPAR;
        break;
    default:
        return std::nullopt;
    }
    LineChange change;
    // The mask names every bit this setting owns, so old ones are cleared: going from mark parity
    // to none drops PARENB, PARODD and CMSPAR. Seven data bits, two stop bits and even parity give
    // CS7, CSTOPB and PARENB.
    change.control = {bits, CSIZE | CSTOPB | PARENB | PARODD | CMSPAR};
    return change;
}

std::optional<Handshake> FlowControlFor(std::uint16_t flowControl)
{
    switch (flowControl) {
    case LinkCodes::FlowNone:
        return Handshake::None;
    case LinkCodes::FlowRtsCts:
        return Handshake::RtsCts;
    case LinkCodes::FlowDtrDsr:
        return Handshake::DtrDsr;
    case LinkCodes::FlowXonXoff:
        return Handshake::XonXoff;
    default:
        return std::nullopt;
    }
}

std::optional<LineChange> HandshakeChange(Handshake handshake, std::uint8_t xon, std::uint8_t xoff)
{
    LineChange change;
    // Both masks are set whatever the handshake, so going from RtsCts to XonXoff clears CRTSCTS as
    // it sets IXON and IXOFF, and None clears them all. IXANY is only ever cleared.
    change.control.mask = CRTSCTS;
    change.input.mask = IXON | IXOFF | IXANY;
    change.flowCharacters = std::pair{xon, xoff};
    switch (handshake) {
    case Handshake::None:
        break;
    case Handshake::RtsCts:
        change.control.bits = CRTSCTS;
        break;
    case Handshake::XonXoff:
        change.input.bits = IXON | IXOFF;
        break;
    case Handshake::DtrDsr:
        return std::nullopt;
    }
    return change;
}

} // namespace SerialLinkCodes
