#pragma once
// An emulated FT232R USB-to-serial chip for tests inside the test-bed guest.
//
// The chip is a USB/IP server on the loopback interface, run by a thread of
// the test process. PlugIn() attaches it with the system's `usbip attach`
// tool, so the kernel's vhci-hcd sees a USB device, ftdi_sio binds it and a
// /dev/ttyUSBn appears; Unplug() drops the connection, as pulling the cable
// would. Behind the chip sits a module that tests script: by default it
// echoes every byte (a loopback plug).
//
// What the chip does as the real one does:
// - descriptors of vendor 0403, product 6001, bcdDevice 0x0600 (or another
//   identity), with the manufacturer, product and serial strings a test picks;
// - the vendor requests: reset and purge, modem control, flow control, baud
//   divisor, data characteristics, modem status, latency timer set and get,
//   EEPROM read; every one is logged with its values (Requests());
// - bulk-in packets of two status bytes and at most 62 data bytes; a packet
//   with fewer than 62 is held back until the latency timer (16 ms unless
//   set) has run out since the last packet, so an idle chip sends two status
//   bytes every latency period while the port is open;
// - each byte takes its time on the line, (1 + data + parity + stop bits) at
//   3 MBd / (n + f) for the divisor the host set; the chip takes at most 128
//   bytes ahead of the line and keeps at most 256 received bytes, dropping
//   the rest;
// - reset purges both buffers and drops DTR and RTS; power-on settings are
//   9600 baud 8N1, latency 16 ms.
//
// Needs root and the vhci-hcd module for PlugIn(); everything else, and the
// protocol through TcpPort()/BusId(), works anywhere.

#include "Ft232rDescriptors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Testbed {

// How long a test waits for what is sure to come (a tty, bytes in a port, a
// program's end): generous for a software-emulated guest on a busy host, and
// only ever waited out when the thing never comes, which fails the test.
inline constexpr std::chrono::seconds ComesWithin{20};

// Asks `condition` every few milliseconds until it holds or `within` has
// passed; whether it held.
bool Eventually(const std::function<bool()> &condition,
                std::chrono::milliseconds within = ComesWithin);

// The chip's vendor requests (bRequest).
namespace ChipRequestCode {
inline constexpr std::uint8_t Reset = 0x00; // value: 0 reset, 1 purge receive, 2 purge transmit
inline constexpr std::uint8_t ModemControl = 0x01;
inline constexpr std::uint8_t FlowControl = 0x02;
inline constexpr std::uint8_t SetBaud = 0x03;
inline constexpr std::uint8_t SetData = 0x04;
inline constexpr std::uint8_t GetModemStatus = 0x05;
inline constexpr std::uint8_t SetEventChar = 0x06;
inline constexpr std::uint8_t SetErrorChar = 0x07;
inline constexpr std::uint8_t SetLatency = 0x09;
inline constexpr std::uint8_t GetLatency = 0x0a;
inline constexpr std::uint8_t ReadEeprom = 0x90;
} // namespace ChipRequestCode

// One vendor request as the chip got it.
struct ChipRequest {
    std::uint8_t request = 0; // a ChipRequestCode
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::chrono::steady_clock::time_point at;
};

// The chip's settings as the host last made them.
struct ChipSettings {
    std::uint32_t baud = 9600;        // 3 MBd / (n + f) for the divisor below
    std::uint16_t baudValue = 0x4138; // the set-baud request's wValue ...
    std::uint16_t baudIndex = 0;      // ... and wIndex
    std::uint16_t dataValue = 0x0008; // bits 0-7 data bits, 8-10 parity, 11-13 stop bits
    std::uint8_t flowControl = 0;     // 0 none, 1 RTS/CTS, 2 DTR/DSR, 4 XON/XOFF
    std::uint8_t latencyMs = 16;
    bool dtr = false;
    bool rts = false;
};

// How the module behind the chip answers each block the host sends (one
// bulk-out transfer).
struct ModuleAnswer {
    bool echo = true;                                                 // send the block back
    std::size_t echoAtMost = std::numeric_limits<std::size_t>::max(); // only its first bytes
    // Pause before each echoed byte, so the answer trickles in; 0: back to
    // back at line speed.
    std::chrono::milliseconds gap{0};
    // Then these bytes, this long after the block's last byte came in.
    std::vector<std::uint8_t> late;
    std::chrono::milliseconds lateAfter{0};
    // Unplug this long after the block's last byte came in (answer or not).
    std::optional<std::chrono::milliseconds> unplugAfter;

    static ModuleAnswer Silent()
    {
        ModuleAnswer answer;
        answer.echo = false;
        return answer;
    }
};

class Ft232rChip;

class EmulatedChip {
public:
    explicit EmulatedChip(Ft232rDescriptors::Identity identity = {});
    // Unplugs (waiting for the kernel to let go) and stops the server.
    ~EmulatedChip();
    EmulatedChip(const EmulatedChip &) = delete;
    EmulatedChip &operator=(const EmulatedChip &) = delete;

    // Attaches the chip and waits for its tty; returns "/dev/ttyUSBn".
    // Throws std::runtime_error, with usbip's output, if that fails in time.
    std::string PlugIn(std::chrono::milliseconds timeout = ComesWithin);
    // Pulls the cable (if the module's script has not) and returns once the
    // kernel has removed the device; throws std::runtime_error if it has not
    // within ComesWithin. The module's script and the logs stay; the chip
    // powers up afresh.
    void Unplug();
    bool PluggedIn() const;
    // The tty of the last plug-in.
    std::string Port() const;

    // --- The module behind the chip ---
    void SetAnswer(const ModuleAnswer &answer);
    // The module sends these bytes now (at line speed, after what it is
    // sending already). Sent while the port is closed, they wait in the chip
    // until ftdi_sio's reset on open purges them, as on the real chip: for
    // bytes that wait at the tool's Open, use SetGreeting.
    void ModuleSends(const std::vector<std::uint8_t> &bytes);
    // Bytes the module sends each time it sees DTR go up, as a module that
    // greets whoever opens the port: they are in the port's input when the
    // opener starts to use it.
    void SetGreeting(std::vector<std::uint8_t> bytes);
    // The module sends these bytes over and over, with this pause between
    // rounds; empty stops it.
    void SetChatter(std::vector<std::uint8_t> bytes, std::chrono::milliseconds pause);
    // The chip stops taking bytes from the host (as when its transmit buffer
    // cannot drain), or starts again.
    void HoldTransmit(bool hold);

    // --- What the chip saw ---
    std::vector<ChipRequest> Requests() const;
    void ClearRequests();
    ChipSettings Settings() const;
    // Every byte the module got from the host, since the chip was made or
    // ClearReceived.
    std::vector<std::uint8_t> Received() const;
    void ClearReceived();
    // Every block the host sent has crossed the line to the module.
    bool TransmitIdle() const;
    // Bytes from the module that wait in the chip for the host to fetch them.
    std::size_t HeldForHost() const;

    // --- The chip's tty as the code under test has it open ---
    // Through a descriptor that this process has open on the chip's tty:
    // the bytes waiting to be read (FIONREAD) and those still to go out
    // (TIOCOUTQ); nothing when no descriptor of the process is open on it.
    std::optional<std::size_t> PortInput() const;
    std::optional<std::size_t> PortOutput() const;
    // Until the port's input holds at least `count` bytes, so that a test
    // knows bytes are there before it goes on; false if they never come.
    bool WaitForPortInput(std::size_t count, std::chrono::milliseconds within = ComesWithin) const;
    // Sends a block through the chip's tty from a descriptor of its own and
    // waits, generously, for the module to echo it; empty when it did, else
    // what went wrong. The guest's first pass through its serial path is by
    // far its slowest (the emulator translates guest code the first time it
    // runs), too slow on a busy host for a first exchange that has only the
    // tool's fixed 100 ms read time-out. The port is closed again; the
    // chip's logs show the block.
    std::string EchoThroughThePort();
    // Until all that the host wrote to the chip's tty has reached the module:
    // the kernel holds none of it (TIOCOUTQ through this process's own
    // descriptor) and none is on the chip's line; false if not within
    // `within`.
    bool WaitUntilTheModuleHasAll(std::chrono::milliseconds within = ComesWithin) const;

    // --- For tests of the chip itself, without the kernel ---
    std::uint16_t TcpPort() const;
    std::string BusId() const;

private:
    void WaitForTheKernelToLetGo();

    struct Server;
    std::unique_ptr<Server> server_;
};

} // namespace Testbed
