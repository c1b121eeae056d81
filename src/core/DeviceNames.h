#pragma once
// Device names (descriptions, serial numbers) as text, in the code the
// current driver gives them in: UTF-8 from the kernel's ports, Windows-1250
// from the maker's library. Received bytes are not names: they stay
// Windows-1250 (Cp1250.h).

#include <QString>

#include <string>

namespace DeviceNames {

QString ToQString(const std::string &name);

} // namespace DeviceNames
