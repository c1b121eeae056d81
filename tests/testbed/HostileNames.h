#pragma once
// A module made to attack the desk it is plugged into: product and serial
// strings with ESC sequences, quotes, a percent sign, a line end, C1 and
// direction controls, surrogates that stand alone (no UTF-16 a well-made
// string holds) and a zero inside. The strings as the emulated chip gives
// them (UTF-8; a lone surrogate in its three-byte form, which the chip
// hands on as that one code unit) and as the kernel shows them in sysfs.

#include <string>

namespace HostileNames {

using namespace std::string_literals;

// ESC [31m, "q", %n, a line end, a high surrogate before "x", a low one
// alone, the C1 CSI (U+009B), a right-to-left override (U+202E), "ok".
inline const std::string Product =
    // NOLINTNEXTLINE(misc-misleading-bidirectional): what the module attacks with
    "\x1b[31m\"q\"%n\n\xed\xa0\x80x\xed\xb0\x80\xc2\x9b\xe2\x80\xaeok"s;
// An ESC ] title sequence ended by BEL, a high surrogate, a zero, a tail.
inline const std::string SerialNumber = "UMU\x1b]0;pwned\x07\xed\xa0\x80\0tail"s;

// The kernel turns the descriptor's UTF-16 into UTF-8, leaves out each
// surrogate that has no partner and ends the string at its first zero.
// NOLINTNEXTLINE(misc-misleading-bidirectional): as above
inline const std::string ProductInSysfs = "\x1b[31m\"q\"%n\nx\xc2\x9b\xe2\x80\xaeok"s;
inline const std::string SerialNumberInSysfs = "UMU\x1b]0;pwned\x07"s;

// As --list and the window show them: what acts escaped.
inline const std::string ProductShown = R"(\x1b[31m"q"%n\x0ax\u009b\u202eok)";
inline const std::string SerialNumberShown = R"(UMU\x1b]0;pwned\x07)";

} // namespace HostileNames
