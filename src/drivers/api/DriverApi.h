#pragma once
// The one interface through which the tool reaches a module. Every driver
// (simulated module, kernel serial ports, the chip maker's library) fills a
// DriverTable with the same nine calls and speaks the same status codes, so
// the device access layer never knows which one it is talking to.

#include <cstdint>

using DeviceStatus = std::uint32_t;

// Pointer-sized: real drivers hand out pointers as handles, and a 32-bit
// handle would be cut in half on a 64-bit build.
using DriverHandle = void *;

namespace Status {
inline constexpr DeviceStatus Ok = 0;
inline constexpr DeviceStatus InvalidHandle = 1;
inline constexpr DeviceStatus DeviceNotFound = 2;
inline constexpr DeviceStatus DeviceNotOpened = 3;
inline constexpr DeviceStatus IoError = 4;
inline constexpr DeviceStatus InsufficientResources = 5;
inline constexpr DeviceStatus InvalidParameter = 6;
// Returned by the layer itself when the driver lacks a call.
inline constexpr DeviceStatus NotSupported = 17;
} // namespace Status

namespace ListFlags {
inline constexpr std::uint32_t NumberOnly = 0x80000000u;
inline constexpr std::uint32_t ByIndex = 0x40000000u;
inline constexpr std::uint32_t BySerialNumber = 1u;
inline constexpr std::uint32_t ByDescription = 2u;
} // namespace ListFlags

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

// The nine driver calls. A driver that cannot offer one leaves it null; the
// layer then reports Status::NotSupported instead of crashing.
struct DriverTable {
    const char *name; // shown to people, e.g. in the README and logs

    // NumberOnly: arg1 points at a uint32 that receives the count, arg2 unused.
    // ByIndex|ByDescription or ByIndex|BySerialNumber: arg1 is the index itself
    // (not its address), arg2 points at the name area of NameAreaSize bytes.
    DeviceStatus (*listDevices)(void *arg1, void *arg2, std::uint32_t flags);
    // ByDescription: arg points at a zero-terminated description.
    DeviceStatus (*openEx)(void *arg, std::uint32_t flags, DriverHandle *handle);
    DeviceStatus (*close)(DriverHandle handle);
    DeviceStatus (*setDataCharacteristics)(DriverHandle handle, std::uint8_t wordLength,
                                           std::uint8_t stopBits, std::uint8_t parity);
    DeviceStatus (*setFlowControl)(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                                   std::uint8_t xoff);
    DeviceStatus (*setTimeouts)(DriverHandle handle, std::uint32_t readTimeoutMs,
                                std::uint32_t writeTimeoutMs);
    DeviceStatus (*setDivisor)(DriverHandle handle, std::uint16_t divisor);
    DeviceStatus (*write)(DriverHandle handle, void *buffer, std::uint32_t count,
                          std::uint32_t *written);
    DeviceStatus (*read)(DriverHandle handle, void *buffer, std::uint32_t count,
                         std::uint32_t *received);

    // Optional: the system's reason for the last failed call, or null/empty
    // when there is none. Only meaningful right after the call that failed.
    const char *(*lastFailureReason)();

    // Optional: the system's name for the port of module `index`, in the
    // order listDevices lists them (e.g. "/dev/ttyUSB0"), written into `area`
    // of NameAreaSize bytes, zero-terminated. Null where the driver cannot
    // tell, as with the maker's library.
    DeviceStatus (*portName)(std::uint32_t index, char *area);

    // The code of the names listDevices writes. A table that does not say
    // is taken as Windows1250.
    NameEncoding nameEncoding;
};

// Size of the name area the layer hands to listDevices. Drivers write at most
// NameAreaSize - 1 characters and a terminating zero.
inline constexpr std::uint32_t NameAreaSize = 256;
