/*
 * Puts a byte difference into words, choosing the phrase by whether a byte was received.
 */
#include "TestOutcome.h"

#include <cstdio>

namespace {

std::string ByteText(std::uint8_t byte)
{
    char text[8];
    // Two digits at least, so zero reads 0x00.
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

} // namespace

std::string TestOutcome::ByteDifference::Text() const
{
    const std::string at = "byte " + std::to_string(offset);
    if (!received)
        return at + " missing (" + ByteText(expected) + " expected)";
    return at + " is " + ByteText(*received) + ", " + ByteText(expected) + " expected";
}
