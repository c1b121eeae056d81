#include "SerialPort.h"

// The kernel's termios2, for any speed; <termios.h> cannot be included beside
// it, so every line setting here goes through TCGETS2 / TCSETS2.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is ready for `events`, the port has hung up
// (the next call then says so), or `deadline` has come: 0, ETIMEDOUT or the
// errno of the wait. Looks once even when the deadline has passed.
int WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(nanoseconds / 1000000000),
                            static_cast<long>(nanoseconds % 1000000000)};
        pollfd ready{fd, events, 0};
        const int result = ::ppoll(&ready, 1, &wait, nullptr);
        if (result > 0)
            return 0;
        if (result < 0 && errno != EINTR)
            return errno;
        if (result == 0 && left == Clock::duration::zero())
            return ETIMEDOUT;
    }
}

int CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    return error;
}

} // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    if (IsHeld())
        Release();
}

int SerialPort::Hold(const std::string &device)
{
    if (IsHeld())
        return EBUSY;
    // O_NONBLOCK: neither the open nor any read or write may wait on the
    // line; the time-outs are ours. Opening changes no setting of a port
    // that someone else has open already.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat node {};
    if (::fstat(fd, &node) != 0)
        return CloseKeepingErrno(fd);
    if (!S_ISCHR(node.st_mode)) {
        ::close(fd);
        return ENOTTY;
    }
    deviceNumber_ = node.st_rdev;
    // The lock stops programs that lock too, ourselves twice and root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return error;
    }
    // Root may open a tty that another program made exclusive; then it is
    // theirs, and clearing the flag later would take it from them.
    int alreadyExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
        ::close(fd);
        return EBUSY;
    }
    // The exclusive tty stops every later opener that lacks the right to
    // override it.
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    fd_ = fd;
    return 0;
}

int SerialPort::TakeOver()
{
    auto line = std::make_unique<termios2>();
    if (::ioctl(fd_, TCGETS2, line.get()) != 0)
        return errno;
    termios2 raw = *line;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CLOCAL | CREAD;
    // With VMIN 0 a read of nothing would look like end-of-file.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::ioctl(fd_, TCSETS2, &raw) != 0)
        return errno;
    savedLine_ = std::move(line);

    // The chip holds a short answer back until its latency timer runs out;
    // low latency sets the timer to 1 ms. Ports without the request (or
    // that refuse it) keep their timer.
    auto serial = std::make_unique<serial_struct>();
    if (::ioctl(fd_, TIOCGSERIAL, serial.get()) == 0 && (serial->flags & ASYNC_LOW_LATENCY) == 0) {
        serial_struct lowLatency = *serial;
        lowLatency.flags |= ASYNC_LOW_LATENCY;
        lowLatencySet_ = ::ioctl(fd_, TIOCSSERIAL, &lowLatency) == 0;
        savedSerial_ = std::move(serial);
    }
    return 0;
}

int SerialPort::Release()
{
    if (!IsHeld())
        return 0;
    // Bytes still on their way out go at our settings, not at those put
    // back; a port that does not drain soon (held by its handshake, hung
    // up) is not waited for. Only a port we set up can have bytes of ours
    // queued: one that was never taken over is let go at once.
    if (savedLine_) {
        const Clock::time_point drainedBy = Clock::now() + std::chrono::milliseconds(100);
        int queued = 0;
        while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < drainedBy)
            ::usleep(1000);
    }
    // Putting the settings back is all a port can ask for; one that has
    // hung up has none left, and closing it must still work. The flag
    // outlives our descriptor on some ttys; leave none behind.
    if (lowLatencySet_)
        ::ioctl(fd_, TIOCSSERIAL, savedSerial_.get());
    if (savedLine_)
        ::ioctl(fd_, TCSETS2, savedLine_.get());
    if (exclusive_)
        ::ioctl(fd_, TIOCNXCL);
    const int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    exclusive_ = false;
    lowLatencySet_ = false;
    savedLine_.reset();
    savedSerial_.reset();
    return result;
}

int SerialPort::ChangeLine(const SerialLinkCodes::LineChange &change)
{
    termios2 line{};
    if (::ioctl(fd_, TCGETS2, &line) != 0)
        return errno;
    line.c_cflag = change.control.AppliedTo(line.c_cflag);
    line.c_iflag = change.input.AppliedTo(line.c_iflag);
    if (change.flowCharacters) {
        line.c_cc[VSTART] = change.flowCharacters->first;
        line.c_cc[VSTOP] = change.flowCharacters->second;
    }
    return ::ioctl(fd_, TCSETS2, &line) == 0 ? 0 : errno;
}

int SerialPort::SetSpeed(std::uint32_t baud)
{
    termios2 line{};
    if (::ioctl(fd_, TCGETS2, &line) != 0)
        return errno;
    // BOTHER: the speed is the number itself, in both directions.
    line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ::ioctl(fd_, TCSETS2, &line) == 0 ? 0 : errno;
}

int SerialPort::DiscardInput()
{
    // Only when something is there: looking costs next to nothing, the
    // flush a request to the tty driver. A byte still on its way into the
    // tty at this instant is no different from one that comes just after.
    pollfd ready{fd_, POLLIN, 0};
    const timespec now{0, 0};
    if (::ppoll(&ready, 1, &now, nullptr) == 0)
        return 0;
    return ::ioctl(fd_, TCFLSH, TCIFLUSH) == 0 ? 0 : errno;
}

SerialPort::Transfer SerialPort::Write(const void *buffer, std::size_t count,
                                       std::chrono::milliseconds timeout)
{
    // One deadline for the whole call, however the bytes go out.
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    Transfer transfer;
    while (transfer.moved < count) {
        const ssize_t n = ::write(fd_, bytes + transfer.moved, count - transfer.moved);
        if (n > 0) {
            transfer.moved += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            transfer.error = errno;
            break;
        }
        // No progress: past the deadline nothing more is tried, even if the
        // port keeps saying it is ready.
        if (Clock::now() >= deadline)
            break;
        const int waited = WaitFor(fd_, POLLOUT, deadline);
        if (waited != 0) {
            transfer.error = waited == ETIMEDOUT ? 0 : waited;
            break;
        }
    }
    return transfer;
}

SerialPort::Transfer SerialPort::Read(void *buffer, std::size_t count,
                                      std::chrono::milliseconds timeout)
{
    // One deadline for the whole call, however the bytes trickle in.
    const Clock::time_point deadline = Clock::now() + timeout;
    auto *bytes = static_cast<unsigned char *>(buffer);
    Transfer transfer;
    while (transfer.moved < count) {
        // Waiting first spares a read that would find nothing yet.
        const int waited = WaitFor(fd_, POLLIN, deadline);
        if (waited != 0) {
            transfer.error = waited == ETIMEDOUT ? 0 : waited;
            break;
        }
        const ssize_t n = ::read(fd_, bytes + transfer.moved, count - transfer.moved);
        if (n > 0) {
            transfer.moved += static_cast<std::size_t>(n);
            continue;
        }
        // A raw tty read without waiting says EAGAIN when there is nothing;
        // end-of-file means it has hung up and will say so for ever.
        if (n == 0) {
            transfer.error = EIO;
            break;
        }
        if (errno != EINTR && errno != EAGAIN) {
            transfer.error = errno;
            break;
        }
        if (Clock::now() >= deadline)
            break;
    }
    return transfer;
}
