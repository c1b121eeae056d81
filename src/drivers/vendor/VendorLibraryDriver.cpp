#include "VendorLibraryDriver.h"

#include "SharedLibrary.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

// The library speaks the platform's standard calling convention, which on
// 32-bit Windows is stdcall; everywhere else there is only one.
#if defined(_WIN32) && !defined(_WIN64)
#define UMT_VENDOR_CALL __stdcall
#else
#define UMT_VENDOR_CALL
#endif

namespace VendorLibraryDriver {
namespace {

// Our own declarations of the nine calls. Handles are pointer-sized and the
// status is 32-bit. Every integer argument is passed as a full 32-bit word:
// small values arrive intact whether the library reads a byte, a half-word or
// a word, whereas a narrower declaration would leave the upper bits of the
// argument to chance for a library that reads more of it.
using VendorStatus = std::uint32_t;
using VendorWord = std::uint32_t;

using ListDevicesCall = VendorStatus(UMT_VENDOR_CALL *)(void *arg1, void *arg2, VendorWord flags);
using OpenExCall = VendorStatus(UMT_VENDOR_CALL *)(const void *arg, VendorWord flags,
                                                   void **handle);
using CloseCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle);
using SetDataCharacteristicsCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle,
                                                                   VendorWord wordLength,
                                                                   VendorWord stopBits,
                                                                   VendorWord parity);
using SetFlowControlCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle, VendorWord flowControl,
                                                           VendorWord xon, VendorWord xoff);
using SetTimeoutsCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle, VendorWord readTimeoutMs,
                                                        VendorWord writeTimeoutMs);
using SetDivisorCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle, VendorWord divisor);
using TransferCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle, void *buffer, VendorWord count,
                                                     VendorWord *moved);
using PurgeCall = VendorStatus(UMT_VENDOR_CALL *)(void *handle, VendorWord mask);

// FT_ListDevices' first argument is a count's address or an index, its
// second a name area or nothing, told apart by the flags; FT_OpenEx takes a
// name by one of the two last flags.
constexpr VendorWord ListNumberOnly = 0x80000000u;
constexpr VendorWord ListByIndex = 0x40000000u;
constexpr VendorWord BySerialNumber = 1u;
constexpr VendorWord ByDescription = 2u;

// FT_Purge's mask bit for the chip's receive side.
constexpr VendorWord PurgeReceive = 1;

struct VendorCalls {
    ListDevicesCall listDevices = nullptr;
    OpenExCall openEx = nullptr;
    CloseCall close = nullptr;
    SetDataCharacteristicsCall setDataCharacteristics = nullptr;
    SetFlowControlCall setFlowControl = nullptr;
    SetTimeoutsCall setTimeouts = nullptr;
    SetDivisorCall setDivisor = nullptr;
    TransferCall write = nullptr;
    TransferCall read = nullptr;
    // Optional: a library without it is still used, and writes as before.
    PurgeCall purge = nullptr;
};

#if defined(_WIN32)
constexpr const char *LibraryFile = "ftd2xx.dll";
constexpr const char *TableName = "FTDI D2XX library (ftd2xx.dll)";
constexpr const char *Advice =
    "Install the chip maker's driver for the module (see the README, section Windows).";
#else
constexpr const char *LibraryFile = "libftd2xx.so";
constexpr const char *TableName = "FTDI D2XX library (libftd2xx.so)";
constexpr const char *Advice = "Install the chip maker's driver library (see the README, section "
                               "Running it on a real module).";
#endif

SharedLibrary::Handle loadedLibrary = nullptr;
VendorCalls calls; // all null while nothing is loaded
std::string loadFailure;

// What was looked for and where, for the words of a failure: "The chip
// maker's driver library ftd2xx.dll" "in the system directory (C:\...)".
struct LookedFor {
    std::string what;
    std::string where;  // empty for a path given in full
    const char *advice; // what to do about it, or ""
};

LookedFor GivenPath(const char *path) { return {path, "", ""}; }

std::string Sentence(const LookedFor &library, const std::string &predicate)
{
    std::string text = library.what;
    if (!library.where.empty()) {
        text += ' ' + library.where;
    }
    text += ' ' + predicate;
    if (library.advice[0] != '\0') {
        text += std::string(" ") + library.advice;
    }
    return text;
}

// What the system search looked for and where.
LookedFor InTheSystemPlace(const char *fileName)
{
    return {std::string("The chip maker's driver library ") + fileName,
            SharedLibrary::SystemPlace(), Advice};
}

// The words of a load that failed, for the error boxes.
std::string FailureSentence(const LookedFor &looked, const SharedLibrary::Failure &failure)
{
    if (failure.fileMissing)
        return Sentence({looked.what, "", looked.advice}, "was not found " + looked.where + '.');
    if (failure.needsMissingLibrary)
        return Sentence(looked,
                        "could not be loaded: a DLL it needs is missing. " + failure.words + '.');
    return Sentence(looked, "could not be loaded: " + failure.words + '.');
}

// Looks up every call; reports the first one missing by name.
bool FindAllCalls(SharedLibrary::Handle library, VendorCalls &found, std::string &missing)
{
    found.listDevices = SharedLibrary::Find<ListDevicesCall>(library, "FT_ListDevices");
    found.openEx = SharedLibrary::Find<OpenExCall>(library, "FT_OpenEx");
    found.close = SharedLibrary::Find<CloseCall>(library, "FT_Close");
    found.setDataCharacteristics =
        SharedLibrary::Find<SetDataCharacteristicsCall>(library, "FT_SetDataCharacteristics");
    found.setFlowControl = SharedLibrary::Find<SetFlowControlCall>(library, "FT_SetFlowControl");
    found.setTimeouts = SharedLibrary::Find<SetTimeoutsCall>(library, "FT_SetTimeouts");
    found.setDivisor = SharedLibrary::Find<SetDivisorCall>(library, "FT_SetDivisor");
    found.write = SharedLibrary::Find<TransferCall>(library, "FT_Write");
    found.read = SharedLibrary::Find<TransferCall>(library, "FT_Read");
    found.purge = SharedLibrary::Find<PurgeCall>(library, "FT_Purge");

    const std::array<std::pair<bool, const char *>, 9> lookedUp{{
        {found.listDevices != nullptr, "FT_ListDevices"},
        {found.openEx != nullptr, "FT_OpenEx"},
        {found.close != nullptr, "FT_Close"},
        {found.setDataCharacteristics != nullptr, "FT_SetDataCharacteristics"},
        {found.setFlowControl != nullptr, "FT_SetFlowControl"},
        {found.setTimeouts != nullptr, "FT_SetTimeouts"},
        {found.setDivisor != nullptr, "FT_SetDivisor"},
        {found.write != nullptr, "FT_Write"},
        {found.read != nullptr, "FT_Read"},
    }};
    for (const auto &[present, name] : lookedUp) {
        if (!present) {
            missing = name;
            return false;
        }
    }
    return true;
}

// --- Thunks: the table's signatures onto the library's ------------------------
// Each answers NotSupported once the library is gone, so a table kept past
// Unload cannot jump into unmapped code.

DeviceStatus CountDevices(std::uint32_t *count)
{
    return calls.listDevices ? calls.listDevices(count, nullptr, ListNumberOnly)
                             : Status::NotSupported;
}

DeviceStatus ListedName(std::uint32_t index, char *area, VendorWord which)
{
    // The index itself travels in the pointer, not its address.
    void *const indexArgument = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
    return calls.listDevices ? calls.listDevices(indexArgument, area, ListByIndex | which)
                             : Status::NotSupported;
}

DeviceStatus DescriptionOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, ByDescription);
}

DeviceStatus SerialNumberOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, BySerialNumber);
}

DeviceStatus Open(OpenBy by, const char *name, DriverHandle *handle)
{
    if (calls.openEx == nullptr) {
        return Status::NotSupported;
    }
    switch (by) {
    case OpenBy::Description:
        return calls.openEx(name, ByDescription, handle);
    case OpenBy::SerialNumber:
        return calls.openEx(name, BySerialNumber, handle);
    case OpenBy::Location:
        break;
    }
    // This driver lists no locations, so there is none to open by.
    return Status::InvalidParameter;
}

DeviceStatus Close(DriverHandle handle)
{
    return calls.close ? calls.close(handle) : Status::NotSupported;
}

DeviceStatus SetDataCharacteristics(DriverHandle handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity)
{
    return calls.setDataCharacteristics
               ? calls.setDataCharacteristics(handle, wordLength, stopBits, parity)
               : Status::NotSupported;
}

DeviceStatus SetFlowControl(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff)
{
    return calls.setFlowControl ? calls.setFlowControl(handle, flowControl, xon, xoff)
                                : Status::NotSupported;
}

DeviceStatus SetTimeouts(DriverHandle handle, std::uint32_t readTimeoutMs,
                         std::uint32_t writeTimeoutMs)
{
    return calls.setTimeouts ? calls.setTimeouts(handle, readTimeoutMs, writeTimeoutMs)
                             : Status::NotSupported;
}

DeviceStatus SetDivisor(DriverHandle handle, std::uint16_t divisor)
{
    return calls.setDivisor ? calls.setDivisor(handle, divisor) : Status::NotSupported;
}

DeviceStatus Write(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *written)
{
    if (calls.write == nullptr) {
        return Status::NotSupported;
    }
    // The answer read after this block must be what the module sent after
    // it went out: bytes still waiting from before (a late answer to the
    // previous block, chatter) are dropped first, where the library can.
    if (calls.purge != nullptr) {
        if (const VendorStatus status = calls.purge(handle, PurgeReceive); status != Status::Ok) {
            return status;
        }
    }
    return calls.write(handle, buffer, count, written);
}

DeviceStatus Read(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *received)
{
    return calls.read ? calls.read(handle, buffer, count, received) : Status::NotSupported;
}

// While nothing is loaded, the words of why the last Load failed.
const char *FailureReason()
{
    return loadedLibrary == nullptr && !loadFailure.empty() ? loadFailure.c_str() : nullptr;
}

const DriverTable table{
    .name = TableName,
    .countDevices = &CountDevices,
    .descriptionOf = &DescriptionOf,
    .serialNumberOf = &SerialNumberOf,
    // It names no port: it reaches the chip over USB directly. Nor does it
    // give the USB port's path.
    .portNameOf = nullptr,
    .locationOf = nullptr,
    .open = &Open,
    .close = &Close,
    .setDataCharacteristics = &SetDataCharacteristics,
    .setFlowControl = &SetFlowControl,
    .setTimeouts = &SetTimeouts,
    .setDivisor = &SetDivisor,
    .write = &Write,
    .read = &Read,
    // A loaded library gives no reason beyond its status codes; while none
    // is loaded the reason is why the last load failed.
    .lastFailureReason = &FailureReason,
    .nameEncoding = NameEncoding::Windows1250,
};

// Keeps the library when it offers all nine calls, else says which it lacks.
const DriverTable *Adopt(SharedLibrary::Handle library, const LookedFor &looked)
{
    VendorCalls found;
    std::string missing;
    if (!FindAllCalls(library, found, missing)) {
        loadFailure = Sentence(looked, "lacks the call " + missing + '.');
        SharedLibrary::Close(library);
        return nullptr;
    }
    loadedLibrary = library;
    calls = found;
    return &table;
}

} // namespace

const char *LibraryFileName() { return LibraryFile; }

const DriverTable *Load(const char *path)
{
    if (path == nullptr) {
        return LoadFromSystem(LibraryFile);
    }
    Unload();
    loadFailure.clear();
    SharedLibrary::Failure failure;
    SharedLibrary::Handle library = SharedLibrary::Open(path, failure);
    if (library == nullptr) {
        loadFailure = FailureSentence(GivenPath(path), failure);
        return nullptr;
    }
    return Adopt(library, GivenPath(path));
}

const DriverTable *LoadFromSystem(const char *fileName)
{
    Unload();
    loadFailure.clear();
    SharedLibrary::Failure failure;
    SharedLibrary::Handle library = SharedLibrary::OpenFromSystem(fileName, failure);
    if (library == nullptr) {
        loadFailure = FailureSentence(InTheSystemPlace(fileName), failure);
        return nullptr;
    }
    return Adopt(library, InTheSystemPlace(fileName));
}

const DriverTable &Driver() { return table; }

void Unload()
{
    calls = VendorCalls{};
    if (loadedLibrary != nullptr) {
        SharedLibrary::Close(loadedLibrary);
        loadedLibrary = nullptr;
    }
}

bool IsLoaded() { return loadedLibrary != nullptr; }

const std::string &LoadFailure() { return loadFailure; }

} // namespace VendorLibraryDriver
