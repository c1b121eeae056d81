/*
 * Turns tray entries into lines of text and back. TrayKindName gives both directions their kind
 * words, so what TrayFileText writes is what ParseTrayFile compares against. ReadTrayFile gathers
 * the whole file before parsing it; an unopenable file gives nullopt, an empty one an empty list.
 */
#include "TrayFile.h"

#include <cstdio>
#include <sstream>

namespace SimulatedDriver {

namespace {

// The parser recognises only the kinds listed here; a kind left out could be written but its lines
// would be dropped on reading.
constexpr TrayModuleKind Kinds[] = {TrayModuleKind::Good, TrayModuleKind::Silent,
                                    TrayModuleKind::WrongByte};

} // namespace

const char *TrayKindName(TrayModuleKind kind)
{
    switch (kind) {
    case TrayModuleKind::Good:
        return "good";
    case TrayModuleKind::Silent:
        return "silent";
    case TrayModuleKind::WrongByte:
        break;
    }
    return "wrong-byte";
}

std::string TrayFileText(const std::vector<TrayFileEntry> &entries)
{
    std::string text;
    for (const TrayFileEntry &entry : entries)
        text += entry.location + ' ' + TrayKindName(entry.kind) + ' ' + entry.serialNumber + '\n';
    return text;
}

std::vector<TrayFileEntry> ParseTrayFile(const std::string &text)
{
    std::vector<TrayFileEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        TrayFileEntry entry;
        std::string kind;
        // Words are split at blanks, so an entry with an empty serial number does not survive the
        // round trip.
        if (!(words >> entry.location >> kind >> entry.serialNumber))
            continue;
        for (const TrayModuleKind known : Kinds)
            if (kind == TrayKindName(known)) {
                entry.kind = known;
                entries.push_back(entry);
            }
    }
    return entries;
}

std::optional<std::vector<TrayFileEntry>> ReadTrayFile(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string text;
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    return ParseTrayFile(text);
}

} // namespace SimulatedDriver
