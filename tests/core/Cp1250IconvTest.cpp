// The code page table against the C library's own converter, for every one
// of the 256 bytes: a table typed in by hand could be off by one line.

#include "Cp1250.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

TEST(Cp1250, EveryByteIsTheCharacterIconvMakesOfIt)
{
    const iconv_t converter = ::iconv_open("UTF-16LE", "CP1250");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "iconv knows no CP1250";
    for (int value = 0; value < 256; ++value) {
        char byte = static_cast<char>(value);
        char *in = &byte;
        std::size_t inLeft = 1;
        unsigned char out[8] = {};
        char *outAt = reinterpret_cast<char *>(out);
        std::size_t outLeft = sizeof out;
        const std::size_t result = ::iconv(converter, &in, &inLeft, &outAt, &outLeft);
        const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const char16_t ours = Cp1250::CharacterOf(static_cast<unsigned char>(value));
        if (error == EILSEQ) {
            // A byte the code page leaves unassigned.
            EXPECT_EQ(ours, u'\uFFFD') << "byte 0x" << std::hex << value;
            continue;
        }
        ASSERT_EQ(error, 0) << "byte 0x" << std::hex << value;
        ASSERT_EQ(sizeof out - outLeft, 2U) << "byte 0x" << std::hex << value;
        const auto theirs = static_cast<char16_t>(out[0] | (out[1] << 8));
        EXPECT_EQ(ours, theirs) << "byte 0x" << std::hex << value;
        EXPECT_EQ(Cp1250::ToQString(reinterpret_cast<const unsigned char *>(&byte), 1),
                  QString(QChar(theirs)));
    }
    ::iconv_close(converter);
}

} // namespace
