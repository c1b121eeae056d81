#pragma once
// Text that came from outside (a module's names, a driver's reasons, a
// caller's arguments) in the form each place it goes to can take safely. A
// module chooses its own names, any bytes: on a terminal an ESC sequence
// would act instead of showing, a line end would make one line look like
// two, and bytes that are no character of the text's code are shown as what
// they are, never passed on raw.
//
// What is escaped, everywhere but in JSON: the control characters (U+0000 to
// U+001F, U+007F to U+009F), the line and paragraph separators (U+2028,
// U+2029), the marks and overrides that turn the direction of the text
// around it (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// surrogates that stand alone. Characters below U+0080 show as \xNN, the
// others as \uNNNN (lower-case hex); every other character is shown as it
// is, so an ordinary name is never changed.

#include "DriverApi.h"

#include <QString>

#include <string>
#include <string_view>

namespace SafeText {

// Whether `character` is one of those escaped.
bool IsEscaped(char32_t character);

// --- Bytes in a known code (names as a driver lists them) ----------------------
// In NameEncoding::Utf8 a byte that does not begin a well-formed sequence
// (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut
// short) is no character; in NameEncoding::Windows1250 the five bytes that
// the code page leaves unassigned are none.

// One terminal line in UTF-8, from which the bytes can be read back exactly:
// a byte that is no character as \xNN (always 80 or above), a backslash as
// "\\".
std::string ForTerminal(std::string_view bytes, NameEncoding code);
// For a window or a box, as plain text: a byte that is no character as
// U+FFFD, the replacement character; backslashes as they are.
QString ForWindow(std::string_view bytes, NameEncoding code);
// The text exactly, nothing escaped, for JSON (whose strings escape what
// JSON needs, below) and for comparing: a byte that is no character as
// U+FFFD.
QString AsText(std::string_view bytes, NameEncoding code);

// --- Text that is already text (reasons, arguments) ------------------------------

// As above, for text that is no name of a module.
std::string ForTerminal(const QString &text);
QString ForWindow(const QString &text);
// ForTerminal for text in the system's own 8-bit code (a port, a driver's
// reason): UTF-8, but the ANSI code page on Windows.
std::string LocalForTerminal(const std::string &localText);

// A JSON string, quotes included, in UTF-8: exactly `text`, with quotes,
// backslashes and every escaped character written as JSON escapes (\n, \t
// and the like, or \u00NN), so the document is valid and shows nothing raw
// that a terminal would act on. A surrogate that stands alone, which JSON
// cannot carry, is U+FFFD.
std::string JsonString(const QString &text);

} // namespace SafeText
