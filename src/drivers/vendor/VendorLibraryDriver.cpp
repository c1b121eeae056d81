#include "VendorLibraryDriver.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
using LibraryHandle = HMODULE;
constexpr const char *LibraryFile = "ftd2xx.dll";
#elif defined(__APPLE__)
using LibraryHandle = void *;
constexpr const char *LibraryFile = "libftd2xx.dylib";
#else
using LibraryHandle = void *;
constexpr const char *LibraryFile = "libftd2xx.so";
#endif

LibraryHandle loadedLibrary = nullptr;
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

// --- Opening and closing the library, per platform --------------------------

#if defined(_WIN32)

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

constexpr const char *Advice =
    "Install the chip maker's driver for the module (see the README, section Windows).";

std::wstring Widen(const char *text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// In the system's 8-bit code page, as the error box reads its texts.
std::string SystemDirectory()
{
    char folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

// The system's words for an error code, e.g. "The specified module could
// not be found (error 126)".
std::string ErrorWords(DWORD error)
{
    char *words = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char *>(&words), 0, nullptr);
    std::string text = length > 0 && words != nullptr ? std::string(words, length) : "";
    LocalFree(words);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("Windows error") : text) + " (error " +
           std::to_string(error) + ")";
}

LookedFor InTheSystemDirectory(const char *fileName)
{
    const std::string folder = SystemDirectory();
    return {std::string("The chip maker's driver library ") + fileName,
            folder.empty() ? "in the system directory" : "in the system directory (" + folder + ")",
            Advice};
}

LibraryHandle OpenSystemLibrary(const char *fileName, std::string &failure)
{
    // Only the system directory: a DLL of the same name planted in the
    // current or the program's folder must never be picked up.
    HMODULE library = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        const LookedFor looked = InTheSystemDirectory(fileName);
        // Error 126 also means that the file is there but a DLL it needs is not.
        const std::string folder = SystemDirectory();
        const bool present =
            !folder.empty() &&
            GetFileAttributesA((folder + '\\' + fileName).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (error == ERROR_MOD_NOT_FOUND && !present) {
            failure =
                Sentence({looked.what, "", looked.advice}, "was not found " + looked.where + '.');
        } else if (error == ERROR_MOD_NOT_FOUND) {
            failure = Sentence(looked, "could not be loaded: a DLL it needs is missing. " +
                                           ErrorWords(error) + '.');
        } else {
            failure = Sentence(looked, "could not be loaded: " + ErrorWords(error) + '.');
        }
    }
    return library;
}

LibraryHandle OpenLibraryAt(const char *path, std::string &failure)
{
    HMODULE library = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        failure =
            Sentence(GivenPath(path), "could not be loaded: " + ErrorWords(GetLastError()) + '.');
    }
    return library;
}

void CloseLibrary(LibraryHandle library) { FreeLibrary(library); }

template <typename Call>
Call FindCall(LibraryHandle library, const char *name)
{
    // Through the generic function pointer type, which the compilers accept
    // as a cast to any other function pointer type.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

#else

constexpr const char *Advice = "Install the chip maker's driver library (see the README, section "
                               "Running it on a real module).";

LibraryHandle OpenWithDl(const char *file, const LookedFor &looked, std::string &failure)
{
    // RTLD_NOW: a library with unresolved dependencies fails here, not in the
    // middle of a button press.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        failure = Sentence(looked, std::string("could not be loaded: ") +
                                       (reason ? reason : "no reason given") + '.');
    }
    return library;
}

LookedFor InTheSystemPlace(const char *fileName)
{
#if defined(__APPLE__)
    return {std::string("The chip maker's driver library ") + fileName, "in /usr/local/lib",
            Advice};
#else
    return {std::string("The chip maker's driver library ") + fileName,
            "in the system's library path", Advice};
#endif
}

LibraryHandle OpenSystemLibrary(const char *fileName, std::string &failure)
{
#if defined(__APPLE__)
    // A bare name would also be looked for in the current folder; the maker's
    // installer puts the library here.
    const std::string file = std::string("/usr/local/lib/") + fileName;
#else
    // The bare soname: the system's normal library search, which never
    // looks in the current folder.
    const std::string file = fileName;
#endif
    return OpenWithDl(file.c_str(), InTheSystemPlace(fileName), failure);
}

LibraryHandle OpenLibraryAt(const char *path, std::string &failure)
{
    return OpenWithDl(path, GivenPath(path), failure);
}

void CloseLibrary(LibraryHandle library) { dlclose(library); }

template <typename Call>
Call FindCall(LibraryHandle library, const char *name)
{
    return reinterpret_cast<Call>(dlsym(library, name));
}

#endif

LookedFor SystemLookedFor(const char *fileName)
{
#if defined(_WIN32)
    return InTheSystemDirectory(fileName);
#else
    return InTheSystemPlace(fileName);
#endif
}

// Looks up every call; reports the first one missing by name.
bool FindAllCalls(LibraryHandle library, VendorCalls &found, std::string &missing)
{
    found.listDevices = FindCall<ListDevicesCall>(library, "FT_ListDevices");
    found.openEx = FindCall<OpenExCall>(library, "FT_OpenEx");
    found.close = FindCall<CloseCall>(library, "FT_Close");
    found.setDataCharacteristics =
        FindCall<SetDataCharacteristicsCall>(library, "FT_SetDataCharacteristics");
    found.setFlowControl = FindCall<SetFlowControlCall>(library, "FT_SetFlowControl");
    found.setTimeouts = FindCall<SetTimeoutsCall>(library, "FT_SetTimeouts");
    found.setDivisor = FindCall<SetDivisorCall>(library, "FT_SetDivisor");
    found.write = FindCall<TransferCall>(library, "FT_Write");
    found.read = FindCall<TransferCall>(library, "FT_Read");
    found.purge = FindCall<PurgeCall>(library, "FT_Purge");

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
    return calls.openEx
               ? calls.openEx(name, by == OpenBy::Description ? ByDescription : BySerialNumber,
                              handle)
               : Status::NotSupported;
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

#if defined(_WIN32)
constexpr const char *TableName = "FTDI D2XX library (ftd2xx.dll)";
#elif defined(__APPLE__)
constexpr const char *TableName = "FTDI D2XX library (libftd2xx.dylib)";
#else
constexpr const char *TableName = "FTDI D2XX library (libftd2xx.so)";
#endif

const DriverTable table{
    .name = TableName,
    .countDevices = &CountDevices,
    .descriptionOf = &DescriptionOf,
    .serialNumberOf = &SerialNumberOf,
    // It names no port: it reaches the chip over USB directly.
    .portNameOf = nullptr,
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
const DriverTable *Adopt(LibraryHandle library, const LookedFor &looked)
{
    VendorCalls found;
    std::string missing;
    if (!FindAllCalls(library, found, missing)) {
        loadFailure = Sentence(looked, "lacks the call " + missing + '.');
        CloseLibrary(library);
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
    LibraryHandle library = OpenLibraryAt(path, loadFailure);
    return library != nullptr ? Adopt(library, GivenPath(path)) : nullptr;
}

const DriverTable *LoadFromSystem(const char *fileName)
{
    Unload();
    loadFailure.clear();
    LibraryHandle library = OpenSystemLibrary(fileName, loadFailure);
    return library != nullptr ? Adopt(library, SystemLookedFor(fileName)) : nullptr;
}

const DriverTable &Driver() { return table; }

void Unload()
{
    calls = VendorCalls{};
    if (loadedLibrary != nullptr) {
        CloseLibrary(loadedLibrary);
        loadedLibrary = nullptr;
    }
}

bool IsLoaded() { return loadedLibrary != nullptr; }

const std::string &LoadFailure() { return loadFailure; }

} // namespace VendorLibraryDriver
