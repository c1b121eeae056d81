#include "ChipSpeed.h"

namespace ChipSpeed {

std::uint32_t BaudForDivisor(std::uint16_t divisor)
{
    constexpr std::uint32_t baseBaud = 3000000;
    const std::uint32_t whole = divisor & 0x3fffu;
    if (whole == 0)
        return baseBaud;
    if (whole == 1)
        return 2000000;
    // Work in eighths so every fraction the chip offers is a whole number.
    constexpr std::uint32_t eighths[] = {0, 4, 2, 1};
    const std::uint32_t divisorEighths = whole * 8 + eighths[divisor >> 14];
    return (baseBaud * 8 + divisorEighths / 2) / divisorEighths;
}

} // namespace ChipSpeed
