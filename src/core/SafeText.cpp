/*
 * Turns outside bytes or QString text into output for a terminal, a window or JSON. Both Decode
 * overloads first bring the input into one form, a list of pieces, each a character or a byte that
 * is none; TerminalLine, Text and JsonString then write that list out, so the decoding rules live
 * apart from the escaping rules. IsEscaped is the one list of what is not to be shown raw, shared
 * by all three writers. Nothing is kept between calls.
 */
#include "SafeText.h"

#include "Cp1250.h"

#include <cstdio>
#include <vector>

namespace SafeText {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// One character of a text, or one byte that is no character of its code.
struct Piece {
    // The code point, or the raw byte, 0x80 to 0xFF, when `isByte` is set.
    char32_t value;
    bool isByte;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The well-formed sequence that starts at `at`, as Unicode defines it: its
// length and character, or 0 for a byte that starts none.
std::size_t Utf8Sequence(std::string_view bytes, std::size_t at, char32_t &character)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    // The second byte's range keeps out overlong forms, surrogates and
    // what lies past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut short at the end of the text is refused
    // before byte(1) is read.
    if (bytes.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    // The shift leaves only the lead's data bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // C5 82, 0xC5 gives 5, and 5 << 6 with 0x02 added is U+0142.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(byte(i)))
            return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    character = value;
    return length;
}

std::vector<Piece> Decode(std::string_view bytes, NameEncoding code)
{
    std::vector<Piece> pieces;
    pieces.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (code == NameEncoding::Windows1250) {
            const char16_t character = Cp1250::CharacterOf(byte);
            // U+FFFD from the table marks a byte without a character, so the byte itself is kept
            // for the escape.
            pieces.push_back(character == Replacement ? Piece{byte, true}
                                                      : Piece{character, false});
            ++at;
            continue;
        }
        char32_t character = 0;
        // E2 82 41 is cut short by the 41, so E2 and then 82 become bytes of their own, and 41 is
        // read as "A".
        const std::size_t length = Utf8Sequence(bytes, at, character);
        // A byte that starts no sequence is that byte alone: the next one may
        // start a good one.
        pieces.push_back(length == 0 ? Piece{byte, true} : Piece{character, false});
        at += length == 0 ? 1 : length;
    }
    return pieces;
}

std::vector<Piece> Decode(const QString &text)
{
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            pieces.push_back({QChar::surrogateToUcs4(unit, text[i + 1].unicode()), false});
            ++i;
            continue;
        }
        // A surrogate alone stays a character, which IsEscaped shows as such.
        pieces.push_back({unit, false});
    }
    return pieces;
}

// Does not check for surrogates, so callers filter them out before. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// \xNN below U+0080 and for bytes, \uNNNN for the rest.
std::string Escape(const Piece &piece)
{
    char text[16];
    if (piece.isByte || piece.value < 0x80)
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(piece.value));
    else
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(piece.value));
    return text;
}

// The backslash is doubled so that a name holding the four characters \x1b, written \\x1b, differs
// from one holding ESC, written \x1b.
std::string TerminalLine(const std::vector<Piece> &pieces)
{
    std::string out;
    for (const Piece &piece : pieces) {
        if (piece.isByte || IsEscaped(piece.value))
            out += Escape(piece);
        else if (piece.value == '\\')
            out += "\\\\";
        else
            AppendUtf8(out, piece.value);
    }
    return out;
}

// `escaped` false turns off the first branch only, so control characters then pass through
// unchanged and the caller has to escape them.
QString Text(const std::vector<Piece> &pieces, bool escaped)
{
    QString out;
    out.reserve(static_cast<qsizetype>(pieces.size()));
    for (const Piece &piece : pieces) {
        if (escaped && !piece.isByte && IsEscaped(piece.value))
            out += QString::fromLatin1(Escape(piece));
        else if (piece.isByte || IsSurrogate(piece.value)) // never half a pair into a text
            out += QChar(Replacement);
        else
            out += QString::fromUcs4(&piece.value, 1);
    }
    return out;
}

} // namespace

// Surrogates count too, so a lone one never reaches AppendUtf8 from TerminalLine.
bool IsEscaped(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || IsSurrogate(c);
}

std::string ForTerminal(std::string_view bytes, NameEncoding code)
{
    return TerminalLine(Decode(bytes, code));
}

QString ForWindow(std::string_view bytes, NameEncoding code)
{
    return Text(Decode(bytes, code), true);
}

QString AsText(std::string_view bytes, NameEncoding code)
{
    return Text(Decode(bytes, code), false);
}

std::string ForTerminal(const QString &text) { return TerminalLine(Decode(text)); }

QString ForWindow(const QString &text) { return Text(Decode(text), true); }

std::string LocalForTerminal(const std::string &localText)
{
#if defined(_WIN32)
    return ForTerminal(QString::fromLocal8Bit(localText));
#else
    return ForTerminal(localText, NameEncoding::Utf8);
#endif
}

// Decoding joins surrogate pairs first, so a character above U+FFFF is written as one four-byte
// sequence and only lone halves are left for the test below.
std::string JsonString(const QString &text)
{
    std::string out = "\"";
    for (const Piece &piece : Decode(text)) {
        const char32_t c = piece.value;
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (IsSurrogate(c)) {
            AppendUtf8(out, Replacement);
        } else if (IsEscaped(c)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out + "\"";
}

} // namespace SafeText
