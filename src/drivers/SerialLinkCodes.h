#pragma once
// The driver's own link codes (data bits, stop bits, parity, flow control)
// turned into what libserialport understands. Kept apart from
// the driver so the arithmetic can be checked without a port.

#include <libserialport.h>

#include <cstdint>
#include <optional>

namespace SerialLinkCodes {

struct DataCharacteristics {
    int bits;
    sp_parity parity;
    int stopBits;
};

// Empty for a code the chip does not have.
std::optional<DataCharacteristics> DataCharacteristicsFor(std::uint8_t wordLength,
                                                          std::uint8_t stopBits,
                                                          std::uint8_t parity);
std::optional<sp_flowcontrol> FlowControlFor(std::uint16_t flowControl);

} // namespace SerialLinkCodes
