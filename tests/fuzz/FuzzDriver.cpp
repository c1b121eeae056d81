/*
 * Turns the bytes of one fuzzer input into a driver's answers. Use() points the shared script at
 * the input and fills the table; each call through the table then checks Done() before it draws
 * its answer. All draws advance the same reader, so the order of calls, and of draws within a
 * call, decides what a byte means, and changing it changes what saved inputs do.
 */
#include "FuzzDriver.h"

#include "ModuleSetup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace FuzzDriver {

namespace {

FuzzInput *script = nullptr;
DriverTable table{};
std::string reason;

// Must come first in a call, because the draws use script without a null check. Input that ends
// midway reads as zeros, which mean Ok, the right count and no name.
bool Done() { return script == nullptr || script->Empty(); }

// Half the byte values succeed, so later calls are reached often. Of the rest, 130 % 8 = 2 is a
// named failure, and 135 % 8 = 7 draws a word that may even equal Ok.
DeviceStatus AnyStatus()
{
    const std::uint8_t pick = script->Byte();
    if (pick < 128)
        return Status::Ok;
    switch (pick % 8) {
    case 0:
        return Status::NotSupported;
    case 7:
        return script->Word(); // whatever a broken library returns
    default:
        return pick % 8; // the named failures, 1 to 6
    }
}

// A count as a driver may claim it: right, none, one too many, or absurd.
std::uint32_t AnyCount(std::uint32_t right)
{
    switch (script->Byte() % 6) {
    case 0:
        return right;
    case 1:
        return 0;
    case 2:
        return right + 1;
    case 3:
        return 0xFFFFFFFFu;
    case 4:
        return 0x80000000u;
    default:
        return script->Word();
    }
}

DeviceStatus CountDevices(std::uint32_t *count)
{
    if (Done())
        return Status::DeviceNotFound;
    const DeviceStatus status = AnyStatus();
    // Drawn apart from the status: a success may leave the count untouched and a failure may set
    // it.
    if ((script->Byte() & 1) != 0)
        *count = AnyCount(1);
    return status;
}

DeviceStatus Name(std::uint32_t, char *area)
{
    if (Done())
        return Status::DeviceNotFound;
    const DeviceStatus status = AnyStatus();
    switch (script->Byte() % 4) {
    case 0: // nothing written
        break;
    case 1: { // a name and its terminator
        // One byte less than the area leaves room for the terminator; a zero among the drawn bytes
        // ends the name sooner.
        const std::string name = script->Text(NameAreaSize - 1);
        std::memcpy(area, name.data(), name.size());
        area[name.size()] = '\0';
        break;
    }
    case 2: { // the whole area, no terminator anywhere
        // The added x keeps the modulo below from dividing by zero; "ab" fills the area as abxabx
        // and so on.
        const std::string bytes = script->Text(16) + "x";
        for (std::uint32_t i = 0; i < NameAreaSize; ++i)
            area[i] = bytes[i % bytes.size()] == '\0' ? '?' : bytes[i % bytes.size()];
        break;
    }
    default:
        std::memcpy(area, ModuleSetup::ModuleDescription,
                    std::strlen(ModuleSetup::ModuleDescription) + 1);
        break;
    }
    return status;
}

DeviceStatus Open(OpenBy, const char *, DriverHandle *handle)
{
    if (Done())
        return Status::DeviceNotFound;
    const DeviceStatus status = AnyStatus();
    // May be null or made up even with Ok; the calls here never follow a handle.
    if ((script->Byte() & 1) != 0)
        *handle = reinterpret_cast<DriverHandle>(static_cast<std::uintptr_t>(script->Word()));
    return status;
}

DeviceStatus Close(DriverHandle) { return Done() ? Status::DeviceNotFound : AnyStatus(); }

DeviceStatus SetDataCharacteristics(DriverHandle, std::uint8_t, std::uint8_t, std::uint8_t)
{
    return Done() ? Status::DeviceNotFound : AnyStatus();
}

DeviceStatus SetFlowControl(DriverHandle, std::uint16_t, std::uint8_t, std::uint8_t)
{
    return Done() ? Status::DeviceNotFound : AnyStatus();
}

DeviceStatus SetTimeouts(DriverHandle, std::uint32_t, std::uint32_t)
{
    return Done() ? Status::DeviceNotFound : AnyStatus();
}

DeviceStatus SetDivisor(DriverHandle, std::uint16_t)
{
    return Done() ? Status::DeviceNotFound : AnyStatus();
}

DeviceStatus Write(DriverHandle, void *, std::uint32_t count, std::uint32_t *written)
{
    if (Done())
        return Status::DeviceNotFound;
    const DeviceStatus status = AnyStatus();
    *written = AnyCount(count);
    return status;
}

DeviceStatus Read(DriverHandle, void *buffer, std::uint32_t count, std::uint32_t *received)
{
    if (Done())
        return Status::DeviceNotFound;
    const DeviceStatus status = AnyStatus();
    // Bytes into the buffer, at most as many as asked for.
    const std::string bytes = script->Text(std::min<std::uint32_t>(count, 64));
    // Only the drawn bytes are copied, so a request for 100 changes at most 64, whatever count is
    // claimed.
    std::memcpy(buffer, bytes.data(), bytes.size());
    *received = AnyCount(static_cast<std::uint32_t>(bytes.size()));
    return status;
}

const char *LastFailureReason()
{
    if (Done() || (script->Byte() & 1) == 0)
        return nullptr;
    // Kept at file scope so the returned pointer outlives the call; the next reason drawn replaces
    // the text.
    reason = script->Text(200);
    return reason.c_str();
}

} // namespace

const DriverTable &Table() { return table; }

// Reading starts where the input now stands, after any bytes already drawn. A reference from
// Table() stays valid and shows the new entries.
void Use(FuzzInput &input, NameEncoding code)
{
    script = &input;
    table = DriverTable{
        .name = "fuzzed driver",
        .countDevices = CountDevices,
        .descriptionOf = Name,
        .serialNumberOf = Name,
        .portNameOf = Name,
        .locationOf = Name,
        .open = Open,
        .close = Close,
        .setDataCharacteristics = SetDataCharacteristics,
        .setFlowControl = SetFlowControl,
        .setTimeouts = SetTimeouts,
        .setDivisor = SetDivisor,
        .write = Write,
        .read = Read,
        .lastFailureReason = LastFailureReason,
        .nameEncoding = code,
    };
}

} // namespace FuzzDriver
