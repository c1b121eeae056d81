/*
 * Translates link codes into libserialport's terms through explicit cases, so a code without a
 * case comes back empty instead of as a guessed setting.
 */
#include "drivers/SerialLinkCodes.h"

#include "DriverApi.h"

namespace SerialLinkCodes {

// One unknown code empties the whole result, so a caller never applies half a setting. For
// example, codes 8, 2, 2 give 8 bits, even parity and 2 stop bits.
std::optional<DataCharacteristics> DataCharacteristicsFor(std::uint8_t wordLength,
                                                          std::uint8_t stopBits,
                                                          std::uint8_t parity)
{
    if (wordLength != LinkCodes::Bits7 && wordLength != LinkCodes::Bits8)
        return std::nullopt;

    int stop = 0;
    // The code is not the number of stop bits: 0 means one, 2 means two, and 1 is refused.
    switch (stopBits) {
    case LinkCodes::StopBits1:
        stop = 1;
        break;
    case LinkCodes::StopBits2:
        stop = 2;
        break;
    default:
        return std::nullopt;
    }

    sp_parity mapped = SP_PARITY_NONE;
    switch (parity) {
    case LinkCodes::ParityNone:
        mapped = SP_PARITY_NONE;
        break;
    case LinkCodes::ParityOdd:
        mapped = SP_PARITY_ODD;
        break;
    case LinkCodes::ParityEven:
        mapped = SP_PARITY_EVEN;
        break;
    case LinkCodes::ParityMark:
        mapped = SP_PARITY_MARK;
        break;
    case LinkCodes::ParitySpace:
        mapped = SP_PARITY_SPACE;
        break;
    default:
        return std::nullopt;
    }
    return DataCharacteristics{wordLength, mapped, stop};
}

std::optional<sp_flowcontrol> FlowControlFor(std::uint16_t flowControl)
{
    // Compared as a whole, not bit by bit: 0x0300 is refused, not read as two handshakes.
    switch (flowControl) {
    case LinkCodes::FlowNone:
        return SP_FLOWCONTROL_NONE;
    case LinkCodes::FlowRtsCts:
        return SP_FLOWCONTROL_RTSCTS;
    case LinkCodes::FlowDtrDsr:
        return SP_FLOWCONTROL_DTRDSR;
    case LinkCodes::FlowXonXoff:
        return SP_FLOWCONTROL_XONXOFF;
    default:
        return std::nullopt;
    }
}

} // namespace SerialLinkCodes
