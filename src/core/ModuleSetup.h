#pragma once
// The test's fixed values and the steps of "Open" that both the window and the
// command-line test take, so that the two set the module up the same way.

#include "DriverApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ModuleSetup {

// The description of the one module this tool is for.
inline constexpr const char *ModuleDescription = "uniwersalny modul usb";
// Size of the test block sent and of the answer read back.
inline constexpr std::uint32_t TestBlockSize = 32;
inline constexpr std::uint32_t ReadTimeoutMs = 100;
inline constexpr std::uint32_t WriteTimeoutMs = 100;
inline constexpr std::uint16_t BaudDivisor = 12;

// The test block that every Send transmits: the TestBlockSize bytes 0x30 to
// 0x4F, "0123456789:;<=>?@ABCDEFGHIJKLMNO".
std::vector<std::uint8_t> TestBlock();

// Puts the test block at the start of the layer's send buffer.
void FillTestBlock();

// Sets the link of the module just opened: 8 data bits, one stop bit, no
// parity, no flow control, the time-outs and the divisor. Each failure is
// reported by the layer and the next setting still tried, as "Open" does.
// The window and the command line keep the fixed time-outs; tests that need
// longer ones choose them.
void SetUpLink(std::uint32_t readTimeoutMs = ReadTimeoutMs,
               std::uint32_t writeTimeoutMs = WriteTimeoutMs);

// Opens the module with `description` and, when that worked, sets up its
// link. Returns the status of the open.
DeviceStatus OpenAndSetUp(const std::string &description,
                          std::uint32_t readTimeoutMs = ReadTimeoutMs,
                          std::uint32_t writeTimeoutMs = WriteTimeoutMs);

} // namespace ModuleSetup
