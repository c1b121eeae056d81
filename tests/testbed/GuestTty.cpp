/*
 * Works on a tty the caller has already opened: sets it raw, reads against a deadline, and reads
 * or switches its speed and low-latency flag. The setters fetch the kernel's present settings
 * first and write back a changed copy, so fields they leave alone survive. Nothing is kept between
 * calls, and the descriptor stays the caller's to close.
 */
#include "GuestTty.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace GuestTty {

bool SetRawAtSpeed(int fd, std::uint32_t baud)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed as plain numbers, so 250000
    // needs no B constant.
    settings.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

std::string ReadFor(int fd, std::size_t count, std::chrono::milliseconds within)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + within;
    std::string got;
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
        // Less than 1 ms left rounds down to 0 and ends here. A negative time must not reach poll,
        // which would then wait without end.
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char chunk[256];
        // Never takes more than is missing: with count 300 and 256 read, it asks for 44, and later
        // bytes stay in the tty.
        const std::size_t wanted = std::min(sizeof chunk, count - got.size());
        const ssize_t n = ::read(fd, chunk, wanted);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

std::optional<std::uint32_t> Speed(int fd)
{
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    return settings.c_ospeed;
}

bool SetLowLatency(int fd, bool on)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    if (on)
        serial.flags |= ASYNC_LOW_LATENCY;
    else
        serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

std::optional<bool> LowLatency(int fd)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return std::nullopt;
    return (serial.flags & ASYNC_LOW_LATENCY) != 0;
}

} // namespace GuestTty
