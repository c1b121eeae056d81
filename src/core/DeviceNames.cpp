#include "DeviceNames.h"

#include "Cp1250.h"
#include "DeviceAccess.h"
#include "SafeText.h"

#include <string_view>

namespace DeviceNames {

namespace {

// The layer keeps at most MaxNameLength bytes of a name. A UTF-8 name cut
// there may end in the first bytes of a character, which would show as a
// stray replacement sign; the cut character goes instead. Broken bytes
// anywhere else come from the device and are shown as they are.
std::string_view WithoutCutCharacter(std::string_view name)
{
    if (name.size() < DeviceAccess::MaxNameLength)
        return name;
    std::size_t start = name.size();
    std::size_t continuation = 0;
    while (start > 0 && continuation < 3 &&
           (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0)
        return name;
    const auto lead = static_cast<unsigned char>(name[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > continuation + 1 ? name.substr(0, start - 1) : name;
}

// The name as the layer took it, in its driver's code.
struct Name {
    std::string_view bytes;
    NameEncoding code;
};

Name InItsCode(const std::string &name)
{
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    if (driver != nullptr && driver->nameEncoding == NameEncoding::Utf8)
        return {WithoutCutCharacter(name), NameEncoding::Utf8};
    return {name, NameEncoding::Windows1250};
}

} // namespace

QString ForWindow(const std::string &name)
{
    const Name n = InItsCode(name);
    return SafeText::ForWindow(n.bytes, n.code);
}

std::string ForTerminal(const std::string &name)
{
    const Name n = InItsCode(name);
    return SafeText::ForTerminal(n.bytes, n.code);
}

QString AsText(const std::string &name)
{
    const Name n = InItsCode(name);
    return SafeText::AsText(n.bytes, n.code);
}

std::optional<std::string> FromQString(const QString &name)
{
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    if (driver != nullptr && driver->nameEncoding == NameEncoding::Utf8)
        return name.toUtf8().toStdString();
    return Cp1250::FromQString(name);
}

} // namespace DeviceNames
