#include "ModuleListing.h"

#include "DeviceAccess.h"

namespace ModuleListing {

namespace {

// The layer keeps at most MaxNameLength bytes of a listed name, and hands the
// driver at most as many of a wanted one: compare what both sides kept.
bool SameName(const std::string &listed, const std::string &wanted)
{
    return listed == wanted.substr(0, DeviceAccess::MaxNameLength);
}

} // namespace

bool List(std::vector<Module> &modules)
{
    using namespace DeviceAccess;
    modules.clear();
    DeviceCount = 0;
    if (GetFTDeviceCount() != Status::Ok)
        return false;
    for (std::uint32_t i = 0; i < DeviceCount; ++i) {
        Module module;
        const DeviceStatus description = GetFTDeviceDescription(i);
        // No module at this index: the count said more than there are (one
        // unplugged since, or a driver's count gone wrong, up to 4294967295).
        // The listing ends here, its failure reported.
        if (description == Status::DeviceNotFound)
            break;
        if (description == Status::Ok)
            module.description = DeviceString;
        if (GetFTDeviceSerialNo(i) == Status::Ok)
            module.serialNumber = DeviceString;
        module.location = DeviceLocation(i);
        module.port = DevicePortName(i);
        modules.push_back(std::move(module));
    }
    DeviceString.clear();
    return true;
}

bool Filter::Matches(const Module &module) const
{
    if (impossible || !SameName(module.description, description))
        return false;
    if (serialNumber && !SameName(module.serialNumber, *serialNumber))
        return false;
    // A module whose port the driver cannot tell is in no port asked for.
    return !location || (!module.location.empty() && module.location == *location);
}

std::optional<std::size_t> FirstMatch(const std::vector<Module> &modules, const Filter &filter)
{
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (filter.Matches(modules[i]))
            return i;
    return std::nullopt;
}

} // namespace ModuleListing
