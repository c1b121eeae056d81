/*
 * Provides a driver table whose device calls do no work and answer NotSupported, with one shared
 * text as the explanation. Saying stores the text and hands out the same table each time, so a new
 * reason also shows through tables handed out earlier.
 */
#include "NoDriver.h"

#include <utility>

namespace NoDriver {
namespace {

std::string reason;

// The count is left unwritten, so check the status before reading it.
DeviceStatus CountDevices(std::uint32_t *) { return Status::NotSupported; }
DeviceStatus NameOf(std::uint32_t, char *) { return Status::NotSupported; }
DeviceStatus Open(OpenBy, const char *, DriverHandle *) { return Status::NotSupported; }
DeviceStatus Close(DriverHandle) { return Status::NotSupported; }
DeviceStatus SetDataCharacteristics(DriverHandle, std::uint8_t, std::uint8_t, std::uint8_t)
{
    return Status::NotSupported;
}
DeviceStatus SetFlowControl(DriverHandle, std::uint16_t, std::uint8_t, std::uint8_t)
{
    return Status::NotSupported;
}
DeviceStatus SetTimeouts(DriverHandle, std::uint32_t, std::uint32_t)
{
    return Status::NotSupported;
}
DeviceStatus SetDivisor(DriverHandle, std::uint16_t) { return Status::NotSupported; }
DeviceStatus Transfer(DriverHandle, void *, std::uint32_t, std::uint32_t *moved)
{
    // A caller that reads the count despite the failure sees zero bytes moved.
    if (moved != nullptr)
        *moved = 0;
    return Status::NotSupported;
}
// The pointer leads into the shared text, so it holds only until Saying replaces it.
const char *Reason() { return reason.empty() ? nullptr : reason.c_str(); }

const DriverTable table{
    .name = "no driver",
    .countDevices = &CountDevices,
    .descriptionOf = &NameOf,
    .serialNumberOf = &NameOf,
    .portNameOf = nullptr,
    .locationOf = nullptr,
    .open = &Open,
    .close = &Close,
    .setDataCharacteristics = &SetDataCharacteristics,
    .setFlowControl = &SetFlowControl,
    .setTimeouts = &SetTimeouts,
    .setDivisor = &SetDivisor,
    .write = &Transfer,
    .read = &Transfer,
    .lastFailureReason = &Reason,
    .nameEncoding = NameEncoding::Windows1250,
};

} // namespace

const DriverTable &Saying(std::string why)
{
    reason = std::move(why);
    return table;
}

} // namespace NoDriver
