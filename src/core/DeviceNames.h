#pragma once
// Device names (descriptions, serial numbers) as text, in the code the
// current driver gives them in: UTF-8 from the kernel's ports, Windows-1250
// from the maker's library. A module picks its names itself, so each form
// is one that its place takes safely (SafeText.h). Received bytes are not
// names: they stay Windows-1250 (Cp1250.h).

#include <QString>

#include <optional>
#include <string>

namespace DeviceNames {

// As the window and its boxes show it: the text, with what would act
// instead of showing escaped.
QString ForWindow(const std::string &name);
// One terminal line in UTF-8 that cannot act on the terminal, from which
// the name's bytes can be read back.
std::string ForTerminal(const std::string &name);
// The text exactly, nothing escaped, for JSON (whose strings escape what
// they need) and the records; a byte that is no character is U+FFFD.
QString AsText(const std::string &name);

// A name a person typed (an option) in the current driver's code, to hold
// against the names it lists; nothing when the code cannot hold it.
std::optional<std::string> FromQString(const QString &name);

} // namespace DeviceNames
