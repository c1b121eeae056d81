/*
 * Decodes a device name by the current driver's encoding: UTF-8 where its table says so, Cp1250
 * otherwise or without a driver.
 */
#include "DeviceNames.h"

#include "Cp1250.h"
#include "DeviceAccess.h"

namespace DeviceNames {

QString ToQString(const std::string &name)
{
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    if (driver != nullptr && driver->nameEncoding == NameEncoding::Utf8)
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return Cp1250::ToQString(name);
}

} // namespace DeviceNames
