#pragma once
// Device names (descriptions, serial numbers) as text, in the code the
// current driver gives them in: UTF-8 from the kernel's ports, Windows-1250
// from the maker's library. Received bytes are not names: they stay
// Windows-1250 (Cp1250.h).

#include <QString>

#include <optional>
#include <string>

namespace DeviceNames {

QString ToQString(const std::string &name);

// A name a person typed (an option) in the current driver's code, to hold
// against the names it lists; nothing when the code cannot hold it.
std::optional<std::string> FromQString(const QString &name);

} // namespace DeviceNames
