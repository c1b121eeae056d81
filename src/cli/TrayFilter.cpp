/*
 * Converts the typed description, serial number and location into the byte strings a module
 * listing is filtered by.
 */
#include "TrayFilter.h"

#include "DeviceNames.h"

namespace TrayFilter {

ModuleListing::Filter For(const CommandLine::Options &options)
{
    ModuleListing::Filter filter;
    filter.description = DeviceNames::FromQString(options.description).value_or(std::string());
    // A name that the driver's code cannot hold matches no module.
    filter.impossible = !DeviceNames::FromQString(options.description);
    for (const auto &[typed, wanted] : {std::pair{&options.serialNumber, &filter.serialNumber},
                                        std::pair{&options.location, &filter.location}}) {
        // An option left empty keeps its field's default.
        if (typed->isEmpty())
            continue;
        const std::optional<std::string> bytes = DeviceNames::FromQString(*typed);
        // Or-ed, so a name that converts cannot clear the mark an earlier one left.
        filter.impossible = filter.impossible || !bytes;
        *wanted = bytes.value_or(std::string());
    }
    return filter;
}

} // namespace TrayFilter
