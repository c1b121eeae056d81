#pragma once
// Small helpers for the in-guest tests that play another program on a tty:
// the speed through termios2 (any baud, as the kernel takes it) and the
// port's low-latency flag. Kept apart because <asm/termbits.h> and
// <termios.h> cannot meet in one file.

#include <cstdint>
#include <optional>

namespace GuestTty {

// Raw 8N1 at this exact speed (BOTHER); false with errno set on failure.
bool SetRawAtSpeed(int fd, std::uint32_t baud);
// The output speed the tty has now.
std::optional<std::uint32_t> Speed(int fd);
// ASYNC_LOW_LATENCY through TIOCGSERIAL / TIOCSSERIAL.
bool SetLowLatency(int fd, bool on);
std::optional<bool> LowLatency(int fd);

} // namespace GuestTty
