// Stand-in for the chip maker's driver library, built by the tests and loaded
// the way the real one is. It exports the nine calls and FT_Purge under their real names
// with the declarations the tool uses, records each call as one text line and
// answers as the test scripted through FakeFtd2xx_Control.
//
// The build that lacks a call compiles this file with that call's name
// defined to another one, so the library exports it under the wrong name.

#include "fake_ftd2xx.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The calls use the platform's standard calling convention, as the real
// library does: stdcall on 32-bit Windows. The build exports them without
// the "@12" that stdcall names get, under the names the tool looks up.
#if defined(_WIN32) && !defined(_WIN64)
#define FAKE_CALL __stdcall
#else
#define FAKE_CALL
#endif

namespace {

using FakeFtd2xx::Control;

Control control;

constexpr std::uint32_t Ok = 0;
constexpr std::uint32_t InvalidHandle = 1;
constexpr std::uint32_t DeviceNotFound = 2;
constexpr std::uint32_t IoError = 4;
constexpr std::uint32_t InvalidParameter = 6;
constexpr std::uint32_t NumberOnly = 0x80000000u;
constexpr std::uint32_t ByIndex = 0x40000000u;
// The open call's flag for a serial number; its other one (2) is a description.
constexpr std::uint32_t BySerialNumber = 1u;
constexpr std::uint32_t PurgeReceive = 1u;

// One log line: the call's name and its arguments as texts.
void Record(const char *call, std::initializer_list<std::string> arguments)
{
    if (control.logLength < FakeFtd2xx::MaxLogLines) {
        std::string line = std::string(call) + '(';
        const char *separator = "";
        for (const std::string &argument : arguments) {
            line += separator + argument;
            separator = ", ";
        }
        line += ')';
        std::snprintf(control.log[control.logLength], FakeFtd2xx::LogLineSize, "%s", line.c_str());
    }
    ++control.logLength;
}

// Not std::to_string: its inline tables become "unique" symbols, which keep
// the library from ever being unloaded, and the tests check that a refused
// library is.
std::string Number(std::uintmax_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%ju", value);
    return text;
}

std::string FlagsText(std::uint32_t flags)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, flags);
    return text;
}

const char *AddressText(const void *address) { return address ? "addr" : "null"; }

std::string HandleText(void *handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return text;
}

std::string HexText(const void *buffer, std::uint32_t count)
{
    if (buffer == nullptr) {
        return "null";
    }
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    const std::uint32_t shown = std::min<std::uint32_t>(count, FakeFtd2xx::MaxReply);
    std::string text;
    char pair[3];
    for (std::uint32_t i = 0; i < shown; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return shown < count ? text + ".." : text;
}

// A name text from the caller, shown quoted; bounded in case it lacks its zero.
std::string NameText(const void *name)
{
    if (name == nullptr) {
        return "null";
    }
    const auto *text = static_cast<const char *>(name);
    return '"' + std::string(text, strnlen(text, FakeFtd2xx::NameSize)) + '"';
}

bool IsOpenHandle(void *handle)
{
    return control.openHandles > 0 && reinterpret_cast<std::uintptr_t>(handle) == control.handle;
}

std::uint32_t Scripted(FakeFtd2xx::Call call) { return control.status[call]; }

// --- The tray file (FAKE_FTD2XX_TRAY) ------------------------------------------

const char *TrayFile() { return std::getenv(FakeFtd2xx::TrayVariable); }

// The serial numbers of the modules in the tray now, or nothing without one.
std::vector<std::string> TrayModules()
{
    std::vector<std::string> modules;
    std::FILE *file = std::fopen(TrayFile(), "rb");
    if (file == nullptr) {
        return modules;
    }
    char line[FakeFtd2xx::NameSize];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string serialNumber(line);
        while (!serialNumber.empty() &&
               (serialNumber.back() == '\n' || serialNumber.back() == '\r')) {
            serialNumber.pop_back();
        }
        if (!serialNumber.empty()) {
            modules.push_back(serialNumber);
        }
    }
    std::fclose(file);
    return modules;
}

// The module this process has open from the tray.
std::string trayOpened;

// A transfer on a tray's module that is no longer in the tray fails.
bool PulledFromTheTray()
{
    if (TrayFile() == nullptr) {
        return false;
    }
    const std::vector<std::string> modules = TrayModules();
    return std::find(modules.begin(), modules.end(), trayOpened) == modules.end();
}

} // namespace

FAKE_EXPORT Control *FakeFtd2xx_Control() { return &control; }

FAKE_EXPORT std::uint32_t FAKE_CALL FT_ListDevices(void *arg1, void *arg2, std::uint32_t flags)
{
    if (flags & NumberOnly) {
        Record("FT_ListDevices", {AddressText(arg1), AddressText(arg2), FlagsText(flags)});
    } else {
        Record("FT_ListDevices", {Number(reinterpret_cast<std::uintptr_t>(arg1)), AddressText(arg2),
                                  FlagsText(flags)});
    }
    if (const std::uint32_t status = Scripted(FakeFtd2xx::ListDevices); status != Ok) {
        return status;
    }
    const std::vector<std::string> tray =
        TrayFile() != nullptr ? TrayModules() : std::vector<std::string>();
    const std::uint32_t count =
        TrayFile() != nullptr ? static_cast<std::uint32_t>(tray.size()) : control.deviceCount;
    if (flags & NumberOnly) {
        if (arg1 == nullptr) {
            return InvalidParameter;
        }
        *static_cast<std::uint32_t *>(arg1) = count;
        return Ok;
    }
    if (!(flags & ByIndex) || arg2 == nullptr) {
        return InvalidParameter;
    }
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= count) {
        return DeviceNotFound;
    }
    const char *name = !(flags & BySerialNumber) ? control.description
                       : TrayFile() != nullptr   ? tray[index].c_str()
                                                 : control.serialNumber;
    const std::size_t length = strnlen(name, FakeFtd2xx::NameSize - 1);
    std::memcpy(arg2, name, length);
    static_cast<char *>(arg2)[length] = '\0';
    return Ok;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_OpenEx(void *arg, std::uint32_t flags, void **handle)
{
    Record("FT_OpenEx", {NameText(arg), Number(flags), AddressText(handle)});
    if (const std::uint32_t status = Scripted(FakeFtd2xx::OpenEx); status != Ok) {
        return status;
    }
    if (arg == nullptr || handle == nullptr) {
        return InvalidParameter;
    }
    if (TrayFile() != nullptr) {
        const std::vector<std::string> tray = TrayModules();
        const char *name = static_cast<const char *>(arg);
        const auto module = (flags & BySerialNumber)
                                ? std::find(tray.begin(), tray.end(), std::string(name))
                            : std::strcmp(name, control.description) == 0 ? tray.begin()
                                                                          : tray.end();
        if (module == tray.end()) {
            return DeviceNotFound;
        }
        trayOpened = *module;
    } else {
        const char *wanted = (flags & BySerialNumber) ? control.serialNumber : control.description;
        if (control.deviceCount == 0 || std::strcmp(static_cast<const char *>(arg), wanted) != 0) {
            return DeviceNotFound;
        }
    }
    *handle = reinterpret_cast<void *>(control.handle);
    ++control.openHandles;
    return Ok;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_Close(void *handle)
{
    Record("FT_Close", {HandleText(handle)});
    if (const std::uint32_t status = Scripted(FakeFtd2xx::Close); status != Ok) {
        return status;
    }
    if (!IsOpenHandle(handle)) {
        return InvalidHandle;
    }
    --control.openHandles;
    return Ok;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_SetDataCharacteristics(void *handle,
                                                              std::uint32_t wordLength,
                                                              std::uint32_t stopBits,
                                                              std::uint32_t parity)
{
    Record("FT_SetDataCharacteristics",
           {HandleText(handle), Number(wordLength), Number(stopBits), Number(parity)});
    const std::uint32_t status = Scripted(FakeFtd2xx::SetDataCharacteristics);
    return status != Ok ? status : IsOpenHandle(handle) ? Ok : InvalidHandle;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_SetFlowControl(void *handle, std::uint32_t flowControl,
                                                      std::uint32_t xon, std::uint32_t xoff)
{
    Record("FT_SetFlowControl",
           {HandleText(handle), Number(flowControl), Number(xon), Number(xoff)});
    const std::uint32_t status = Scripted(FakeFtd2xx::SetFlowControl);
    return status != Ok ? status : IsOpenHandle(handle) ? Ok : InvalidHandle;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_SetTimeouts(void *handle, std::uint32_t readTimeoutMs,
                                                   std::uint32_t writeTimeoutMs)
{
    Record("FT_SetTimeouts", {HandleText(handle), Number(readTimeoutMs), Number(writeTimeoutMs)});
    const std::uint32_t status = Scripted(FakeFtd2xx::SetTimeouts);
    return status != Ok ? status : IsOpenHandle(handle) ? Ok : InvalidHandle;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_SetDivisor(void *handle, std::uint32_t divisor)
{
    Record("FT_SetDivisor", {HandleText(handle), Number(divisor)});
    const std::uint32_t status = Scripted(FakeFtd2xx::SetDivisor);
    return status != Ok ? status : IsOpenHandle(handle) ? Ok : InvalidHandle;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_Write(void *handle, void *buffer, std::uint32_t count,
                                             std::uint32_t *written)
{
    Record("FT_Write",
           {HandleText(handle), HexText(buffer, count), Number(count), AddressText(written)});
    if (const std::uint32_t status = Scripted(FakeFtd2xx::Write); status != Ok) {
        return status;
    }
    if (!IsOpenHandle(handle)) {
        return InvalidHandle;
    }
    if (PulledFromTheTray()) {
        return IoError;
    }
    if (buffer == nullptr || written == nullptr) {
        return InvalidParameter;
    }
    control.lastWriteLength = std::min<std::uint32_t>(count, FakeFtd2xx::MaxReply);
    std::memcpy(control.lastWrite, buffer, control.lastWriteLength);
    *written = count;
    return Ok;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_Read(void *handle, void *buffer, std::uint32_t count,
                                            std::uint32_t *received)
{
    Record("FT_Read",
           {HandleText(handle), AddressText(buffer), Number(count), AddressText(received)});
    if (const std::uint32_t status = Scripted(FakeFtd2xx::Read); status != Ok) {
        return status;
    }
    if (!IsOpenHandle(handle)) {
        return InvalidHandle;
    }
    if (PulledFromTheTray()) {
        return IoError;
    }
    if (buffer == nullptr || received == nullptr) {
        return InvalidParameter;
    }
    // What came in earlier goes out first, then this write's answer.
    std::uint8_t queue[2 * FakeFtd2xx::MaxReply];
    const std::uint32_t early =
        std::min<std::uint32_t>(control.waitingLength, FakeFtd2xx::MaxReply);
    std::memcpy(queue, control.waiting, early);
    const std::uint8_t *answer = control.echo ? control.lastWrite : control.reply;
    const std::uint32_t available =
        std::min<std::uint32_t>(control.echo ? control.lastWriteLength : control.replyLength,
                                FakeFtd2xx::MaxReply);
    std::memcpy(queue + early, answer, available);
    const std::uint32_t moved = std::min(count, early + available);
    std::memcpy(buffer, queue, moved);
    // The early bytes handed out are gone; the answer stays for the next read.
    const std::uint32_t earlyTaken = std::min(moved, early);
    std::memmove(control.waiting, control.waiting + earlyTaken, early - earlyTaken);
    control.waitingLength = early - earlyTaken;
    *received = moved;
    return Ok;
}

FAKE_EXPORT std::uint32_t FAKE_CALL FT_Purge(void *handle, std::uint32_t mask)
{
    Record("FT_Purge", {HandleText(handle), Number(mask)});
    if (const std::uint32_t status = Scripted(FakeFtd2xx::Purge); status != Ok) {
        return status;
    }
    if (!IsOpenHandle(handle)) {
        return InvalidHandle;
    }
    if (mask & PurgeReceive) {
        control.waitingLength = 0;
    }
    return Ok;
}
