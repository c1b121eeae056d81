#pragma once
// What the stand-in for the chip maker's driver library shares with the tests
// that load it: the test finds FakeFtd2xx_Control in the loaded library,
// scripts the answers through the returned block and reads back every call
// the library saw, one text line per call with its arguments.
//
// Lines look like
//   FT_ListDevices(addr, null, 0x80000000)      addresses as addr/null
//   FT_ListDevices(0, addr, 0x40000002)         an index as its number
//   FT_OpenEx("uniwersalny modul usb", 2, addr) a name as quoted text
//   FT_SetDivisor(0x5eed0000c0de, 12)           handles in hex
//   FT_Write(0x5eed0000c0de, 3031..4f, 32, addr) data as hex (first 64 bytes)
//   FT_Purge(0x5eed0000c0de, 1)                 the mask as its number
// Numbers are decimal, flags hex.
//
// A tray of modules that several processes share (a run and the children it
// starts, each with its own copy of the library): with FAKE_FTD2XX_TRAY set
// to a file's path, the attached modules are that file's lines, read afresh
// at every call, one serial number a line, each module described as
// `description` says and echoing as the block says. A line taken out is a
// module pulled: its open handle then fails every transfer with an I/O
// error. The test changes the file to plug modules in and pull them.

#include <cstddef>
#include <cstdint>

namespace FakeFtd2xx {

enum Call : int {
    ListDevices,
    OpenEx,
    Close,
    SetDataCharacteristics,
    SetFlowControl,
    SetTimeouts,
    SetDivisor,
    Write,
    Read,
    Purge, // optional in the real library; one build of the stand-in lacks it
    CallKinds,
};

inline constexpr std::size_t MaxLogLines = 64;
inline constexpr std::size_t LogLineSize = 256;
inline constexpr std::size_t MaxReply = 64;
inline constexpr std::size_t NameSize = 128;

// Wider than 32 bits where pointers are, so a handle cut in half shows.
inline constexpr std::uintptr_t DefaultHandle = sizeof(void *) > 4
                                                    ? static_cast<std::uintptr_t>(0x5eed0000c0deull)
                                                    : 0x5eedc0de;

struct Control {
    // --- Answers ---------------------------------------------------------------
    // Returned by each call; 0 makes the call do its work, anything else
    // returns at once and writes nothing.
    std::uint32_t status[CallKinds] = {};
    std::uint32_t deviceCount = 1;
    // Written for list-by-index calls; open-by-description matches it exactly.
    char description[NameSize] = "uniwersalny modul usb";
    char serialNumber[NameSize] = "FT5EED01";
    std::uintptr_t handle = DefaultHandle;
    // FT_Read hands back the bytes of the last FT_Write when echo is set,
    // otherwise the first replyLength bytes of reply; never more than asked.
    bool echo = true;
    std::uint8_t reply[MaxReply] = {};
    std::uint32_t replyLength = 0;
    // Bytes that came in before (a late answer, chatter): FT_Read hands them
    // out first, ahead of its answer, until FT_Purge drops them.
    std::uint8_t waiting[MaxReply] = {};
    std::uint32_t waitingLength = 0;

    // --- What it saw -----------------------------------------------------------
    std::uint32_t openHandles = 0;
    std::uint32_t logLength = 0; // lines past MaxLogLines are counted, not kept
    char log[MaxLogLines][LogLineSize] = {};

    // Internal: the last block written, for the echo.
    std::uint8_t lastWrite[MaxReply] = {};
    std::uint32_t lastWriteLength = 0;
};

using ControlCall = Control *(*)();
inline constexpr const char *ControlCallName = "FakeFtd2xx_Control";
inline constexpr const char *TrayVariable = "FAKE_FTD2XX_TRAY";

} // namespace FakeFtd2xx
