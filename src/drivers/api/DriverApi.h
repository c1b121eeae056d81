#pragma once
// The one interface through which the tool reaches a module. Every driver
// (simulated module, kernel serial ports, the chip maker's library, none)
// fills a DriverTable with the same calls and speaks the same status codes,
// so the device access layer never knows which one it is talking to. Below,
// each call says what it promises; a driver that cannot keep a promise says
// so in its own header.
//
// For every call:
// - It returns Status::Ok on success and one of the other codes on failure;
//   it never throws, and it returns only once it is done (there are no
//   callbacks and no calls that go on in the background).
// - Pointers it is given are the caller's; it uses them during the call only
//   and keeps none. A missing pointer that the call needs is
//   Status::InvalidParameter.
// - An out-parameter is written on success. After a failure it holds what
//   the call says below, or is left as it was when the call failed before it
//   touched it (an unknown handle, a missing argument): a caller that reads
//   it after a failure sets it first.
// - The layer calls a driver from one thread, one call at a time.

#include <cstdint>

using DeviceStatus = std::uint32_t;

// Pointer-sized: the maker's library hands out pointers as handles, and a
// 32-bit handle would be cut in half on a 64-bit build. To the caller a
// handle is a number it passes back, never an address it follows.
using DriverHandle = void *;

namespace Status {
inline constexpr DeviceStatus Ok = 0;
inline constexpr DeviceStatus InvalidHandle = 1;
inline constexpr DeviceStatus DeviceNotFound = 2;
inline constexpr DeviceStatus DeviceNotOpened = 3;
inline constexpr DeviceStatus IoError = 4;
inline constexpr DeviceStatus InsufficientResources = 5;
inline constexpr DeviceStatus InvalidParameter = 6;
// Returned by the layer itself when the driver lacks a call, and by a table
// whose driver is not there.
inline constexpr DeviceStatus NotSupported = 17;
} // namespace Status

// Link codes in the driver's own coding.
namespace LinkCodes {
inline constexpr std::uint8_t Bits7 = 7;
inline constexpr std::uint8_t Bits8 = 8;
inline constexpr std::uint8_t StopBits1 = 0;
inline constexpr std::uint8_t StopBits2 = 2;
inline constexpr std::uint8_t ParityNone = 0;
inline constexpr std::uint8_t ParityOdd = 1;
inline constexpr std::uint8_t ParityEven = 2;
inline constexpr std::uint8_t ParityMark = 3;
inline constexpr std::uint8_t ParitySpace = 4;
inline constexpr std::uint16_t FlowNone = 0x0000;
inline constexpr std::uint16_t FlowRtsCts = 0x0100;
inline constexpr std::uint16_t FlowDtrDsr = 0x0200;
inline constexpr std::uint16_t FlowXonXoff = 0x0400;
} // namespace LinkCodes

// How the names a driver lists (descriptions, serial numbers) are coded.
enum class NameEncoding : std::uint8_t {
    Windows1250, // 8-bit, as the maker's library hands them out
    Utf8,        // as the kernel gives USB strings
};

// Which of its names a module is opened by.
enum class OpenBy : std::uint8_t {
    Description,
    SerialNumber,
    // The USB port path, as locationOf gives it; only for a driver that
    // lists locations.
    Location,
};

// Size of every name area a caller hands to a driver. A driver writes at most
// NameAreaSize - 1 characters and a terminating zero into it.
inline constexpr std::uint32_t NameAreaSize = 256;

struct DriverTable {
    // For people, e.g. "serial ports (Linux tty)": the driver's own text,
    // never null, valid for the whole run.
    const char *name;

    // --- Listing ------------------------------------------------------------
    // Modules are listed by index, 0 first, in an order that stays the same
    // while none is plugged in or out. Listing opens no module.

    // Success: *count is the number of attached modules (0 is no failure).
    // Failure: *count holds whatever the driver left there; the layer keeps
    // that, as the maker's library may have written it.
    DeviceStatus (*countDevices)(std::uint32_t *count);
    // Success: `area` (NameAreaSize bytes) holds the module's description,
    // zero-terminated. An index past the last module is
    // Status::DeviceNotFound. Failure: the area holds nothing to use.
    DeviceStatus (*descriptionOf)(std::uint32_t index, char *area);
    // As descriptionOf, with the module's serial number.
    DeviceStatus (*serialNumberOf)(std::uint32_t index, char *area);
    // As descriptionOf, with the system's name for the module's port (e.g.
    // "/dev/ttyUSB0"). Null where the driver cannot tell, as with the
    // maker's library, which reaches the chip over USB directly.
    DeviceStatus (*portNameOf)(std::uint32_t index, char *area);
    // As descriptionOf, with the USB port the module sits in, as the kernel
    // names it: the bus, then the hub port at each tier ("1-1.2": bus 1, port
    // 1, then port 2 of the hub there). It stays the same for whatever module
    // is plugged into that port, so it tells apart modules whose names are
    // the same. Null where the driver cannot tell, as with the maker's
    // library.
    DeviceStatus (*locationOf)(std::uint32_t index, char *area);

    // --- Opening and closing --------------------------------------------------

    // Opens the first module, in listing order, whose description, serial
    // number or location (`by`) is `name` exactly. Success: *handle is valid
    // until close. A driver without locationOf answers OpenBy::Location with
    // Status::InvalidParameter.
    // Status::DeviceNotFound: no attached module has the name;
    // Status::DeviceNotOpened: it has, but it cannot be opened (another
    // program has it, permission). Failure: *handle holds what the driver
    // left there, which the layer keeps as it is.
    DeviceStatus (*open)(OpenBy by, const char *name, DriverHandle *handle);
    // The handle is gone after the call whatever it returns; an unknown one
    // is Status::InvalidHandle. A module that was unplugged still closes.
    DeviceStatus (*close)(DriverHandle handle);

    // --- Settings of an open module --------------------------------------------
    // Each takes effect before it returns. An unknown handle is
    // Status::InvalidHandle, a code the chip does not have
    // Status::InvalidParameter; a setting that fails changes nothing.

    DeviceStatus (*setDataCharacteristics)(DriverHandle handle, std::uint8_t wordLength,
                                           std::uint8_t stopBits, std::uint8_t parity);
    DeviceStatus (*setFlowControl)(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                                   std::uint8_t xoff);
    // The time-outs of every later write and read, counted from the start of
    // each call. 0 means "do not wait": a transfer moves what it can at once.
    DeviceStatus (*setTimeouts)(DriverHandle handle, std::uint32_t readTimeoutMs,
                                std::uint32_t writeTimeoutMs);
    DeviceStatus (*setDivisor)(DriverHandle handle, std::uint16_t divisor);

    // --- Transfers -------------------------------------------------------------

    // First drops what has come in and not been read (a late answer, bytes
    // from before the open), so that the read after it returns what came
    // after this block. Then sends `count` bytes from `buffer` and returns
    // when all of them are on their way or when the write time-out has run
    // out: a time-out is Status::Ok with *written < count. Failure (e.g.
    // Status::IoError for a module unplugged): *written is what went out
    // before it.
    DeviceStatus (*write)(DriverHandle handle, void *buffer, std::uint32_t count,
                          std::uint32_t *written);
    // Returns when `count` bytes have come into `buffer` or when the read
    // time-out has run out, however the bytes trickle in: a time-out is
    // Status::Ok with *received < count. Bytes of `buffer` past *received are
    // left as they were. Failure: *received is what came before it.
    DeviceStatus (*read)(DriverHandle handle, void *buffer, std::uint32_t count,
                         std::uint32_t *received);

    // --- Why ---------------------------------------------------------------------

    // Optional (may be null): the system's reason for the last failed call in
    // words for people, or null or empty when there is none. The text is the
    // driver's; it holds only until the driver's next call, so it is fetched
    // right after the call that failed.
    const char *(*lastFailureReason)();

    // The code of the names that descriptionOf and serialNumberOf write.
    NameEncoding nameEncoding;
};

// Any call but `name` may also be null in a table under construction or of a
// driver that cannot offer it: the layer then answers Status::NotSupported
// instead of calling it.
