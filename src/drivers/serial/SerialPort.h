#pragma once
// One kernel tty (a USB serial port on Linux) through its system calls: held
// for this program alone before anything about it changes, set up, read and
// written with time-outs, and given back as it was found.
//
// Every call returns 0 or the errno of what failed. A port that has hung up
// (its module unplugged) fails with EIO, including a read that would
// otherwise see end-of-file for ever.

#include "SerialLinkCodes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct termios2;
struct serial_struct;

class SerialPort {
public:
    SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;
    ~SerialPort(); // gives the port back if it is still held

    // Opens `device` without touching its settings and holds it: an
    // exclusive lock, then the tty's exclusive flag. EBUSY when another
    // open file holds the lock or the flag; nothing of the port has changed
    // then.
    int Hold(const std::string &device);
    // Saves the settings, then makes the line raw and asks for low latency
    // where the port offers it (no root needed for that flag).
    int TakeOver();
    // Gives the port back as Hold found it: waits (briefly) for the bytes of
    // ours still going out, puts back what TakeOver saved, if it ran, clears
    // the flag and closes. The port is closed whatever the result; only the
    // close's own failure is returned.
    int Release();

    bool IsHeld() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // The character device's number, to find other programs that have it;
    // also known after a Hold refused as busy, once the port was open (0
    // when it never was).
    std::uint64_t DeviceNumber() const { return deviceNumber_; }

    int ChangeLine(const SerialLinkCodes::LineChange &change);
    // Any speed: off the standard list it becomes a custom one.
    int SetSpeed(std::uint32_t baud);
    // Drops what has come in and not been read (flushing only when there is
    // some).
    int DiscardInput();

    struct Transfer {
        std::size_t moved = 0;
        int error = 0;
    };
    // Each ends when all `count` bytes have moved or `timeout` after the call
    // began, however the bytes trickle. A time-out of 0 moves what it can at
    // once. `moved` counts what actually moved, also on an error.
    Transfer Write(const void *buffer, std::size_t count, std::chrono::milliseconds timeout);
    Transfer Read(void *buffer, std::size_t count, std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::uint64_t deviceNumber_ = 0;
    bool exclusive_ = false;
    bool lowLatencySet_ = false;
    std::unique_ptr<termios2> savedLine_;
    std::unique_ptr<serial_struct> savedSerial_; // null: the port has none
};
