// The code page of the tool's 8-bit texts.

#include "Cp1250.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp1250, AsciiAndZeroBytesStayAsTheyAre)
{
    std::string bytes(128, '\0');
    for (int i = 0; i < 128; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const QString text = Cp1250::ToQString(bytes);
    ASSERT_EQ(text.size(), 128);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(text[i].unicode(), i);
}

TEST(Cp1250, UpperHalfGivesTheCodePagesCharacters)
{
    struct Row {
        unsigned char byte;
        char16_t expected;
    };
    // clang-format off
    const Row rows[] = {
        // The Polish letters, both cases.
        {0xA5, u'Ą'}, {0xB9, u'ą'}, {0xC6, u'Ć'}, {0xE6, u'ć'}, {0xCA, u'Ę'}, {0xEA, u'ę'},
        {0xA3, u'Ł'}, {0xB3, u'ł'}, {0xD1, u'Ń'}, {0xF1, u'ń'}, {0xD3, u'Ó'}, {0xF3, u'ó'},
        {0x8C, u'Ś'}, {0x9C, u'ś'}, {0x8F, u'Ź'}, {0x9F, u'ź'}, {0xAF, u'Ż'}, {0xBF, u'ż'},
        // Where the code page parts from Latin-1, and both ends of the half.
        {0x80, u'€'}, {0x8A, u'Š'}, {0x96, u'–'}, {0xA0, u'\u00A0'}, {0xA1, u'ˇ'},
        {0xD7, u'×'}, {0xDF, u'ß'}, {0xFF, u'˙'},
        // The five unassigned bytes.
        {0x81, u'\uFFFD'}, {0x83, u'\uFFFD'}, {0x88, u'\uFFFD'}, {0x90, u'\uFFFD'},
        {0x98, u'\uFFFD'},
    };
    // clang-format on
    for (const Row &row : rows) {
        const QString text = Cp1250::ToQString(&row.byte, 1);
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), row.expected) << "byte 0x" << std::hex << int(row.byte);
    }
}

TEST(Cp1250, EveryByteGivesExactlyOneCharacter)
{
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(Cp1250::ToQString(all, 256).size(), 256);
    EXPECT_TRUE(Cp1250::ToQString(all, 0).isEmpty());
}

} // namespace
