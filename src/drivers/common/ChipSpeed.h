#pragma once
// The speed the chip runs at for a baud divisor, as every driver that stands
// in for the chip needs it.

#include <cstdint>

namespace ChipSpeed {

// The chip runs at 3,000,000 / (n + f) baud: n is the low 14 bits of the
// divisor, f a fraction picked by the top two bits (0, 1/2, 1/4, 1/8). The
// chip treats n = 0 as 3,000,000 and n = 1 as 2,000,000 baud. Rounded to the
// nearest whole baud.
std::uint32_t BaudForDivisor(std::uint16_t divisor);

} // namespace ChipSpeed
