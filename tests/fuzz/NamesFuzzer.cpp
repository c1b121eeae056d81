// A module's name, any bytes in either code, through every safe form: the
// terminal line shows nothing that acts and gives the bytes back exactly,
// the window's text shows nothing that acts, the exact text agrees with
// Qt's own decoder, and its JSON string parses back to it. The same through
// DeviceNames, with the layer's cut at 49 bytes.

#include "Cp1250.h"
#include "DeviceAccess.h"
#include "DeviceNames.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "SafeText.h"
#include "TextChecks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::uint32_t> Hex(std::string_view digits)
{
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A character back in the name's code: UTF-8, or the one Windows-1250 byte
// whose character it is.
bool AppendInCode(std::string &out, char32_t c, NameEncoding code)
{
    if (code == NameEncoding::Windows1250) {
        static const std::map<char32_t, char> bytes = [] {
            std::map<char32_t, char> all;
            for (int b = 0; b < 256; ++b)
                all.emplace(Cp1250::CharacterOf(static_cast<unsigned char>(b)),
                            static_cast<char>(b));
            return all;
        }();
        const auto found = bytes.find(c);
        if (found == bytes.end())
            return false;
        out += found->second;
        return true;
    }
    out += QString::fromUcs4(&c, 1).toUtf8().toStdString();
    return true;
}

// The terminal form read back: "\\", "\xNN" a byte, "\uNNNN" a character,
// anything else itself.
std::optional<std::string> ReadBack(const std::string &line, NameEncoding code)
{
    std::string bytes;
    const std::u32string characters = QString::fromStdString(line).toStdU32String();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters[i] != U'\\') {
            if (!AppendInCode(bytes, characters[i], code))
                return std::nullopt;
            continue;
        }
        const std::string rest =
            QString::fromStdU32String(characters.substr(i + 1, 5)).toStdString();
        if (!rest.empty() && rest[0] == '\\') {
            bytes += '\\';
            i += 1;
        } else if (rest.size() >= 3 && rest[0] == 'x' && Hex(rest.substr(1, 2))) {
            bytes += static_cast<char>(*Hex(rest.substr(1, 2)));
            i += 3;
        } else if (rest.size() >= 5 && rest[0] == 'u' && Hex(rest.substr(1, 4))) {
            if (!AppendInCode(bytes, *Hex(rest.substr(1, 4)), code))
                return std::nullopt;
            i += 5;
        } else {
            return std::nullopt; // a backslash that starts no escape
        }
    }
    return bytes;
}

QString AsQtDecodes(const std::string &bytes, NameEncoding code)
{
    return code == NameEncoding::Utf8
               ? QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))
               : Cp1250::ToQString(bytes);
}

void CheckForms(const std::string &bytes, NameEncoding code)
{
    using namespace SafeText;
    const std::string terminal = ForTerminal(bytes, code);
    Require(TextChecks::ShowsNothingThatActs(terminal), "the terminal line shows nothing that acts",
            terminal);
    Require(ReadBack(terminal, code) == bytes, "the terminal line gives the bytes back", terminal);

    const QString window = ForWindow(bytes, code);
    Require(TextChecks::ShowsNothingThatActs(window), "the window shows nothing that acts",
            window.toStdString());

    const QString text = AsText(bytes, code);
    // Where Qt's decoder finds every byte a character, the text is its text.
    const bool allCharacters = code == NameEncoding::Utf8
                                   ? TextChecks::IsUtf8(bytes)
                                   : !Cp1250::ToQString(bytes).contains(QChar(0xFFFD));
    if (allCharacters) {
        Require(text == AsQtDecodes(bytes, code), "the text of well-formed bytes is Qt's",
                text.toStdString());
        if (TextChecks::ShowsNothingThatActs(text))
            Require(window == text, "an ordinary name shows in the window as it is",
                    window.toStdString());
    } else {
        Require(text.contains(QChar(0xFFFD)), "a byte that is no character shows as U+FFFD");
    }

    const std::string json = JsonString(text);
    Require(TextChecks::ShowsNothingThatActs(json), "the JSON string shows nothing that acts",
            json);
    QJsonParseError error{};
    const QJsonDocument parsed =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
    Require(error.error == QJsonParseError::NoError, "the JSON string parses", json);
    Require(parsed.array().at(0).toString() == text, "the JSON string holds the text exactly",
            json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const NameEncoding code =
        (input.Byte() & 1) != 0 ? NameEncoding::Windows1250 : NameEncoding::Utf8;
    const std::string bytes = input.Rest();
    CheckForms(bytes, code);

    // As the layer hands names on: cut to 49 bytes, in the driver's code.
    DriverTable table{};
    table.name = "names";
    table.nameEncoding = code;
    DeviceAccess::UseDriver(&table);
    const std::string kept = bytes.substr(0, DeviceAccess::MaxNameLength);
    const std::string terminal = DeviceNames::ForTerminal(kept);
    Require(TextChecks::ShowsNothingThatActs(terminal), "a listed name's terminal line is safe",
            terminal);
    Require(TextChecks::ShowsNothingThatActs(DeviceNames::ForWindow(kept)),
            "a listed name's window text is safe");
    const QString json = DeviceNames::AsText(kept);
    Require(json == SafeText::AsText(kept, code) ||
                (code == NameEncoding::Utf8 && kept.size() == DeviceAccess::MaxNameLength &&
                 SafeText::AsText(kept, code).startsWith(json)),
            "only a character cut at 49 bytes goes");
    DeviceAccess::UseDriver(nullptr);
    return 0;
}
