// The serial-port driver holds the port it opens for this program alone and
// gives it back as it found it; a port that another program has open or
// locked is refused and left as that program has it (umockdev).

#include "OtherProgram.h"
#include "SerialPortFixture.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using namespace SerialPortTesting;

namespace {

TEST_F(SerialPortDriverTest, OpenModuleIsHeldForThisProgramAlone)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle first = Open();

    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    EXPECT_EQ(Reason(),
              "/dev/ttyUSB0: Device or resource busy. Another program has the module open.");

    // The tty itself is exclusive too, so other openers (that lack the right
    // to override it) are turned away; and the flag must not outlive the
    // close, or the next program could not open the port.
    const auto openAsAnotherUser = [&module] {
        const MockSerial::WithoutPrivileges asAnotherUser;
        errno = 0;
        const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        if (other >= 0)
            ::close(other);
        return error;
    };
    EXPECT_EQ(openAsAnotherUser(), EBUSY);
    Close(first);
    EXPECT_EQ(openAsAnotherUser(), 0);

    Close(Open());
}

TEST_F(SerialPortDriverTest, ModuleLockedByAnotherProgramIsNotOpened)
{
    MockModule &module = bus.AddAdapter();
    // Another program holding the port as we do: its own open file with an
    // exclusive lock (locks belong to open files, not to processes).
    const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    ::close(other);
    Close(Open());
}

// Open must hold the port before it changes anything: refused because
// another open file holds the lock, it leaves the line, the serial flags and
// the tty's exclusive flag as they were.
TEST_F(SerialPortDriverTest, OpenRefusedForAnotherProgramsLockChangesNothing)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    module.SetSerialFlags(ASYNC_SKIP_TEST);
    const int other = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    ExpectSameLine(module.Line(), before);
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST);
    {
        const MockSerial::WithoutPrivileges asAnotherUser;
        const int third = ::open(module.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(third, 0) << "the refused open left the tty exclusive: " << std::strerror(errno);
        if (third >= 0)
            ::close(third);
    }
    ::close(other);
}

// A program that has the port open, locked or not, is named in the reason,
// and the port stays as that program has it.
TEST_F(SerialPortDriverTest, PortOpenInAnotherProgramIsRefusedAndTheProgramNamed)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    const struct {
        OtherProgram::Hold hold;
        const char *program;
    } cases[] = {{OtherProgram::Hold::Open, "sleep"}, {OtherProgram::Hold::Flock, "flock"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        OtherProgram other(module.PtyPath(), c.program, c.hold);
        ASSERT_TRUE(other.Holding());
        EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
        EXPECT_EQ(Reason(), "/dev/ttyUSB0 is open in another program (" + std::string(c.program) +
                                ", process " + std::to_string(other.Pid()) + ").");
        ExpectSameLine(module.Line(), before);
        EXPECT_EQ(module.SerialFlags(), 0);
        other.Stop();
        Close(Open());
    }
}

// Low latency makes the chip's timer 1 ms; Close gives the port back with
// the settings it had, the serial flags included.
TEST_F(SerialPortDriverTest, OpenAsksForLowLatencyAndCloseGivesBackTheEarlierSettings)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    module.SetSerialFlags(ASYNC_SKIP_TEST);

    const DriverHandle handle = Open();
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY);
    Configure(handle);
    EXPECT_EQ(module.Line().outputSpeed, 250000u);
    Close(handle);
    ExpectSameLine(module.Line(), before);
    EXPECT_EQ(module.SerialFlags(), ASYNC_SKIP_TEST);

    // Low latency that was on stays on.
    module.SetSerialFlags(ASYNC_LOW_LATENCY);
    Close(Open());
    EXPECT_EQ(module.SerialFlags(), ASYNC_LOW_LATENCY);

    // A port without the serial driver's flags opens and works all the same.
    module.OfferSerialInfo(false);
    const DriverHandle plain = Open();
    Configure(plain);
    EXPECT_EQ(Write(plain, TestBlock()), 32u);
    EXPECT_EQ(module.Receive(32, 2s), TestBlock());
    Close(plain);
    ExpectSameLine(module.Line(), before);
}

// The last bytes of a write still on their way out when Close comes go at
// the link's speed: the earlier settings come back once they are out, or
// after a short while when they do not go.
TEST_F(SerialPortDriverTest, CloseLetsTheLastBytesGoOutBeforeItPutsTheSettingsBack)
{
    MockModule &module = bus.AddAdapter();
    const MockSerial::LineSettings before = CookedLine(module.Line());
    module.SetLine(before);
    const DriverHandle handle = Open();
    Configure(handle);
    // Out once Close has looked once: it looks again, and only then puts the
    // settings back, however long each look takes.
    module.SetOutputQueued(32, 1);
    Close(handle);
    EXPECT_FALSE(module.LineSetWhileOutputQueued()) << "settings put back with bytes still to go";
    ExpectSameLine(module.Line(), before);

    // A port that never drains is waited for, but not for long (100 ms).
    const DriverHandle again = Open();
    module.SetOutputQueued(32);
    const auto start = std::chrono::steady_clock::now();
    Close(again);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 95.0) << "Close did not wait for the bytes to go out";
    EXPECT_LT(elapsed, 1000.0);
    ExpectSameLine(module.Line(), before);
}

} // namespace
