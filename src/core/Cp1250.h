#pragma once
// The tool's 8-bit texts (device names, received bytes) are in the Windows-1250
// code page, the one its Polish texts were written in. The table is our own so
// the display does not hang on which codecs a Qt build happens to carry.

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Cp1250 {

// Every byte becomes one character. The five bytes that the code page leaves
// unassigned (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD, so that a byte that
// came in is never silently invisible. Zero bytes are kept: cutting a text at
// its terminator is the caller's business.
QString ToQString(std::string_view bytes);
QString ToQString(const unsigned char *bytes, std::size_t count);

// The other way, for a name typed by a person: nothing when a character has
// no byte in the code page (no module's name can hold it then).
std::optional<std::string> FromQString(const QString &text);

// The character of one byte; U+FFFD for the five unassigned ones.
char16_t CharacterOf(unsigned char byte);

} // namespace Cp1250
