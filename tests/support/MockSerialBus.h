#pragma once
// Fake USB serial adapters for the serial-port driver's tests and benchmarks.
// umockdev builds each adapter's sysfs tree (USB device, interface, usb-serial
// port bound to ftdi_sio, tty with its device link) and /dev node, and backs
// the node with a pty; a MockModule plays the module at the pty's other end.
//
// Works only inside the umockdev preload (umockdev-wrapper, or LD_PRELOAD of
// libumockdev-preload.so.0). Outside it the program would see the real
// machine, so InMockEnvironment() must be checked before anything else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

namespace MockSerial {

struct AdapterSetup {
    std::string tty = "ttyUSB0";
    std::string vendorId = "0403"; // the chip maker's
    std::string productId = "6001";
    std::string product = "uniwersalny modul usb";
    std::string serialNumber = "UMU00001";
};

// The line settings of the host's end of the pty, read from the module's
// end with TCGETS2 (tcgetattr and stty show 0 for a custom speed). Flags
// have the kernel's values, which <termios.h> names.
struct LineSettings {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t cc[19] = {};
    std::uint32_t inputSpeed = 0;
    std::uint32_t outputSpeed = 0;
    bool customSpeed = false; // a speed off the standard list (read only)
};

class MockModule {
public:
    explicit MockModule(UMockdevTestbed *testbed, std::string tty);
    ~MockModule();
    MockModule(const MockModule &) = delete;
    MockModule &operator=(const MockModule &) = delete;

    const std::string &DevicePath() const { return devicePath_; } // "/dev/ttyUSB0"
    // The pty the node points at (outside the mock, e.g. "/dev/pts/3").
    const std::string &PtyPath() const { return ptyPath_; }

    // --- The module's end of the line -----------------------------------------
    void Send(const std::vector<std::uint8_t> &bytes);
    // What the host wrote, until `count` bytes have come or `within` has passed.
    std::vector<std::uint8_t> Receive(std::size_t count, std::chrono::milliseconds within);
    // Everything written so far (waits briefly for stragglers).
    std::vector<std::uint8_t> Drain();
    // Sends back every byte the host writes, from a thread of its own.
    void StartEcho();
    void StopEcho();

    LineSettings Line() const;
    void SetLine(const LineSettings &line);

    // --- Plugging --------------------------------------------------------------
    // The module goes away as a real one does: descriptors open on it read
    // end-of-file, fail writes and ioctls with EIO, and the port is no longer
    // listed or openable; a read waiting on it wakes up to end-of-file, as on
    // a hang-up. PlugIn brings it back under the same name, with nothing
    // left to read.
    void Unplug();
    void PlugIn();

    // read() calls the host has made on this port so far.
    unsigned HostReads() const { return hostReads_.load(); }
    // What waits to be read in the host's end of the line (FIONREAD),
    // through a descriptor this process has open on it; nothing when there
    // is none.
    std::optional<std::size_t> HostInput() const;
    // Until the host's end holds at least `count` bytes to read, so that a
    // test knows what it sent is there; false if it is not within `within`.
    bool WaitForHostInput(std::size_t count, std::chrono::milliseconds within) const;
    // Times the port's node has been opened (through the mock) so far.
    unsigned Opens() const;

    // --- The serial driver's flags (TIOCGSERIAL / TIOCSSERIAL) -----------------
    // As ftdi_sio keeps them: ASYNC_LOW_LATENCY is what sets the chip's
    // latency timer to 1 ms. A port without serial info refuses both.
    int SerialFlags() const;
    void SetSerialFlags(int flags);
    void OfferSerialInfo(bool offered);
    // What TIOCOUTQ reports, as a chip still sending would; negative: the
    // pty's own answer. With `queries`, the bytes have gone out (0 is
    // reported) once the host has asked that many times; 0: never.
    void SetOutputQueued(int bytes, unsigned queries = 0);
    // The host changed the line settings while bytes were reported queued,
    // since the last SetOutputQueued.
    bool LineSetWhileOutputQueued() const;

    // --- The pieces the ioctl handler works on ---------------------------------
    struct HandlerState;

private:
    int ModuleEnd() const { return moduleEnd_; }

    UMockdevTestbed *testbed_;
    std::string tty_;
    std::string devicePath_;
    std::string ptyPath_;
    std::string classLinkTarget_;
    int moduleEnd_ = -1; // owned by the testbed
    UMockdevIoctlBase *handler_ = nullptr;
    std::unique_ptr<HandlerState> state_;
    std::atomic<unsigned> hostReads_{0};
    std::atomic<bool> echoing_{false};
    std::thread echo_;
};

class MockSerialBus {
public:
    MockSerialBus();
    ~MockSerialBus();
    MockSerialBus(const MockSerialBus &) = delete;
    MockSerialBus &operator=(const MockSerialBus &) = delete;

    // False when the preload is missing: then nothing here is mocked.
    bool InMockEnvironment() const { return inMock_; }

    MockModule &AddAdapter(const AdapterSetup &adapter = {});
    // A serial port on the mainboard, not on USB, with a node of its own.
    MockModule &AddBuiltInPort(const std::string &tty = "ttyS0");

private:
    UMockdevTestbed *testbed_ = nullptr;
    bool inMock_ = false;
    int nextUsbPort_ = 1;
    std::vector<std::unique_ptr<MockModule>> modules_;
};

// While alive, this thread has an ordinary user's rights even when the tests
// run as root: it cannot override file permissions or a tty's exclusive flag,
// so a forbidden or claimed port turns it away as it would turn away a user.
class WithoutPrivileges {
public:
    WithoutPrivileges();
    ~WithoutPrivileges();
    WithoutPrivileges(const WithoutPrivileges &) = delete;
    WithoutPrivileges &operator=(const WithoutPrivileges &) = delete;

private:
    bool dropped_ = false;
    std::uint32_t saved_[2] = {};
};

} // namespace MockSerial
