#include "ChipSpeed.h"

#include <gtest/gtest.h>

namespace {

TEST(BaudForDivisor, IsTheSpeedTheChipRunsAt)
{
    const struct {
        std::uint16_t divisor;
        std::uint32_t baud;
    } cases[] = {
        {12, 250000},          {0, 3000000}, // n = 0 is the chip's top speed, whatever the fraction
        {0xc000, 3000000},     {1, 2000000}, // n = 1 is 2,000,000, whatever the fraction
        {0x4001, 2000000},     {2, 1500000}, {0x4000 | 312, 9600}, // 312 + 1/2
        {0x8000 | 2, 1333333},                                     // 2 + 1/4
        {0xc000 | 2, 1411765},                                     // 2 + 1/8, rounded up
        {0x3fff, 183},                                             // the largest n
        {0xffff, 183},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChipSpeed::BaudForDivisor(c.divisor), c.baud) << "divisor " << c.divisor;
}

} // namespace
