#pragma once
// What every text that goes to a terminal, a window or JSON must be, checked
// without the code under test: well-formed UTF-8, and none of the
// characters that act instead of showing.

#include <QString>

#include <string>
#include <string_view>

namespace TextChecks {

// The characters that must never arrive raw, written out here apart from
// the code that escapes them.
inline bool Acts(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

// Well-formed UTF-8, as Qt's own decoder sees it: it gives back the very
// bytes.
inline bool IsUtf8(std::string_view bytes)
{
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QByteArray back = text.toUtf8();
    return std::string_view(back.constData(), static_cast<std::size_t>(back.size())) == bytes;
}

// Whether `text` holds nothing that acts, but for the characters in `allowed`.
inline bool ShowsNothingThatActs(const QString &text, std::u32string_view allowed = {})
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A pair is one character; a surrogate alone is one that acts.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (Acts(c) && allowed.find(c) == std::u32string_view::npos)
            return false;
    }
    return true;
}

inline bool ShowsNothingThatActs(std::string_view utf8, std::u32string_view allowed = {})
{
    return IsUtf8(utf8) &&
           ShowsNothingThatActs(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())),
                                allowed);
}

} // namespace TextChecks
