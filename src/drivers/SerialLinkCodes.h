#pragma once
// The driver's own link codes (data bits, stop bits, parity, flow control,
// baud divisor) turned into what libserialport understands. Kept apart from
// the driver so the arithmetic can be checked without a port.

#include <libserialport.h>

#include <cstdint>
#include <optional>

namespace SerialLinkCodes {

// The chip runs at 3,000,000 / (n + f) baud: n is the low 14 bits of the
// divisor, f a fraction picked by the top two bits (0, 1/2, 1/4, 1/8). The
// chip treats n = 0 as 3,000,000 and n = 1 as 2,000,000 baud. Rounded to the
// nearest whole baud.
std::uint32_t BaudForDivisor(std::uint16_t divisor);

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
