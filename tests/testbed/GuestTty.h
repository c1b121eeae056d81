#pragma once
// Small helpers for the in-guest tests that play another program on a tty:
// the speed through termios2 (any baud, as the kernel takes it) and the
// port's low-latency flag. Kept apart because <asm/termbits.h> and
// <termios.h> cannot meet in one file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace GuestTty {

// Raw 8N1 at this exact speed (BOTHER); false with errno set on failure.
// A read returns at once with what is there (VMIN 0, VTIME 0): how long to
// wait for bytes is the caller's to say, through ReadFor.
bool SetRawAtSpeed(int fd, std::uint32_t baud);
// Reads until `count` bytes have come, the port has nothing more to give
// (end-of-file or an error) or `within` has passed; what came.
std::string ReadFor(int fd, std::size_t count, std::chrono::milliseconds within);
// The output speed the tty has now.
std::optional<std::uint32_t> Speed(int fd);
// ASYNC_LOW_LATENCY through TIOCGSERIAL / TIOCSSERIAL.
bool SetLowLatency(int fd, bool on);
std::optional<bool> LowLatency(int fd);

} // namespace GuestTty
