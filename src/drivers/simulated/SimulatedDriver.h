#pragma once
// A simulated bus of modules behind the ordinary driver table: used by the
// demo program and by the tests. By default one module is attached, described
// as "uniwersalny modul usb", whose transmit and receive lines are joined, so
// every written byte comes back at the speed its divisor gives.
//
// As on the real drivers, each write first drops what has come in and not
// been read, so the read after it returns that write's answer.
//
// Everything here can be scripted: which modules are attached, how each one
// answers, and a failing status for any call.

#include "DriverApi.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SimulatedDriver {

enum class Call {
    CountDevices,     // countDevices
    ListDescription,  // descriptionOf
    ListSerialNumber, // serialNumberOf
    ListLocation,     // locationOf
    Open,
    Close,
    SetDataCharacteristics,
    SetFlowControl,
    SetTimeouts,
    SetDivisor,
    Write,
    Read,
};

enum class Answer {
    Echo,    // every written byte comes back
    Silent,  // nothing ever comes back
    Partial, // only the first `partialCount` bytes of each write come back
    Fixed,   // each write is answered with `fixedReply`
    Chatter, // sends `fixedReply` over and over, asked or not
};

struct Module {
    std::string description = "uniwersalny modul usb";
    std::string serialNumber = "UMU00001";
    Answer answer = Answer::Echo;
    std::uint32_t partialCount = 0;
    std::vector<std::uint8_t> fixedReply;
    // The USB port it sits in, as the kernel would name it.
    std::string location = "1-1";
};

// What the driver holds for an open module; tests read it back.
struct LinkState {
    bool open = false;
    std::uint8_t wordLength = 8;
    std::uint8_t stopBits = 0;
    std::uint8_t parity = 0;
    std::uint16_t flowControl = 0;
    std::uint8_t xon = 0x11;
    std::uint8_t xoff = 0x13;
    std::uint32_t readTimeoutMs = 0;
    std::uint32_t writeTimeoutMs = 0;
    std::uint16_t divisor = 0;         // 0 until SetDivisor: the chip's default speed
    std::uint32_t baud = 9600;         // speed the divisor gives
    std::vector<std::uint8_t> written; // every byte written since open
};

// One driver call as the simulated driver saw it.
struct CallRecord {
    Call call;
    DeviceStatus status;
};

// The driver table. Stays valid for the whole run.
const DriverTable &Driver();

// Back to one echoing module, nothing open, no failures, empty call log.
void Reset();
void SetModules(std::vector<Module> modules);
const std::vector<Module> &Modules();

// Every later `call` returns `status` (without doing anything) until cleared.
// For CountDevices, `countLeft` is what the count is set to
// before failing (nullopt: the count is not touched).
void FailCall(Call call, DeviceStatus status,
              std::optional<std::uint32_t> countLeft = std::nullopt);
void ClearFailures();

// Pulls module `index` out of the bus: it is no longer listed or openable,
// and every call on a handle still open to it fails with an I/O error, except
// Close, which lets the handle go. PlugIn puts it back.
void Unplug(std::size_t index = 0);
void PlugIn(std::size_t index = 0);

// A tray of four modules of the same description in the USB ports 1-1.1 to
// 1-1.4 (serial numbers UMU00001 to UMU00004; the third answers part of the
// block, the fourth nothing), plugged in one after another and pulled again
// on a fixed 12-second round counted from `epochMs` (milliseconds since
// 1970): every process given the same epoch sees the same tray at the same
// moment, as the demo's --all and --watch, whose children are processes of
// their own, need. Without an epoch all four stay plugged in.
void UseTray(std::optional<std::int64_t> epochMs);
// The same four ports, filled as the tray file at `path` says (TrayFile.h):
// the demo's station window, where a person plugs in and pulls modules.
void UseTrayFile(const std::string &path);

// State of module `index` (in the order given to SetModules).
LinkState Link(std::size_t index = 0);
bool IsOpen(std::size_t index = 0);
std::size_t OpenHandles();

// The most recent calls (at least the last 256), oldest first.
const std::vector<CallRecord> &CallLog();
// Called after every driver call, e.g. to pull the module out mid-exchange.
// An empty function removes the observer; Reset does too.
void SetCallObserver(std::function<void(const CallRecord &)> observer);
void ClearCallLog();

// Bit time of one character (start, data, parity, stop bits) at the module's
// speed; exposed so that tests can reason about transfer times.
double CharacterSeconds(const LinkState &link);

} // namespace SimulatedDriver
