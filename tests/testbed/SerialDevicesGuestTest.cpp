// The device access layer on the serial-port driver, in the test-bed guest,
// against emulated chips on the kernel's ftdi_sio: which ports count as
// modules, what listing touches, and what Open and Close do to a port.

#include "GuestTty.h"
#include "OtherProgram.h"
#include "SerialLayerFixture.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace DeviceAccess;
using namespace SerialLayerTesting;
using Testbed::ChipRequest;
namespace Code = Testbed::ChipRequestCode;

// Names under /dev that were opened since the watch began.
class OpenWatch {
public:
    // Non-blocking, so that the read loop in Opened ends when the queue is empty instead of
    // waiting for the next open. A constructor cannot use ASSERT, so a failed watch is recorded as
    // a test failure and the test goes on.
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, "/dev", IN_OPEN) < 0)
            ADD_FAILURE() << "inotify on /dev: " << std::strerror(errno);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // Drains the events queued so far and adds their names to those of earlier calls. The set only
    // grows, so a name once seen stays for the life of the watch.
    std::set<std::string> Opened()
    {
        alignas(inotify_event) char events[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                // An open of /dev itself comes without a name (len 0) and is left out.
                if (event->len > 0)
                    opened_.insert(event->name);
                // Records vary in size: len counts the name with its padding, so the next record
                // starts right after it.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened_;
    }

private:
    int fd_;
    std::set<std::string> opened_;
};

// The part after the last slash, as inotify reports it: "/dev/ttyS0" gives "ttyS0". Without a
// slash, rfind gives npos, which wraps to 0 with the 1 added, and the whole string comes back.
std::string Name(const std::string &port) { return port.substr(port.rfind('/') + 1); }

// Asks the driver directly, past the layer, whose own copy is cut to MaxNameLength. A failure
// comes back as text, so a comparison shows the status in its message.
std::string Description(std::uint32_t index)
{
    char area[NameAreaSize] = {};
    const DeviceStatus status = CurrentDriver()->descriptionOf(index, area);
    return status == Status::Ok ? std::string(area) : "(status " + std::to_string(status) + ")";
}

using SerialDevices = SerialLayer;

TEST_F(SerialDevices, CountOnlyTheMakersPorts)
{
    Testbed::EmulatedChip &other = Plug(OtherVendorsAdapter()); // same product string
    Plug();
    // Without a built-in port in the guest, the count of 1 below would not show that such ports
    // are left out.
    ASSERT_EQ(::access("/dev/ttyS0", F_OK), 0) << "the built-in port";

    EXPECT_EQ(GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceCount, 1u);
    EXPECT_EQ(GetFTDeviceDescription(0), Status::Ok);
    EXPECT_EQ(DeviceString, ModuleName);
    EXPECT_EQ(GetFTDeviceSerialNo(0), Status::Ok);
    EXPECT_EQ(DeviceString, "UMU00001") << "the other vendor's adapter was listed";
    EXPECT_EQ(GetFTDeviceDescription(1), Status::DeviceNotFound);
    // The lookup of index 1 failed on purpose; its report must not turn up in the reasons printed
    // if Open fails.
    reports.clear();

    // Open takes the module, never the other vendor's adapter of that name.
    other.ClearRequests();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

TEST_F(SerialDevices, ListingOpensNoPort)
{
    Testbed::EmulatedChip &other = Plug(OtherVendorsAdapter());
    Testbed::EmulatedChip &module = Plug();
    // Plugging in may already have sent requests to the chips; from here on, only those that the
    // listing causes are counted.
    other.ClearRequests();
    module.ClearRequests();
    OpenWatch watch;

    EXPECT_EQ(GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(GetFTDeviceDescription(0), Status::Ok);
    EXPECT_EQ(GetFTDeviceSerialNo(0), Status::Ok);
    EXPECT_EQ(GetFTDeviceDescription(1), Status::DeviceNotFound);

    std::set<std::string> ttys;
    for (const std::string &name : watch.Opened())
        if (name.rfind("tty", 0) == 0)
            ttys.insert(name);
    EXPECT_EQ(ttys.count("ttyS0"), 0u) << "listing opened the built-in port";
    EXPECT_EQ(ttys.count(Name(other.Port())), 0u) << "listing opened the other vendor's adapter";
    EXPECT_EQ(ttys.count(Name(module.Port())), 0u) << "listing opened the module";
    // The message is built only when the check fails, so begin() is read only from a set that
    // holds something.
    EXPECT_TRUE(ttys.empty()) << "listing opened " << *ttys.begin();
    // An open would have reset the chips.
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_TRUE(module.Requests().empty());

    // The watch does see an open.
    const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Proves the empty result above means something: the same watch, which had no ttyS0 before,
    // now reports it.
    EXPECT_EQ(watch.Opened().count("ttyS0"), 1u);
}

// The description is the USB product string exactly, as the kernel gives it
// (UTF-8), up to 63 characters; the layer takes out at most 49 bytes of it.
TEST_F(SerialDevices, DescriptionIsTheProductStringExactly)
{
    // The third string is exactly 63 characters (26 + 26 + 10 + 1). The last is made of two-byte
    // letters, so it takes twice as many bytes as characters, and a limit counted in bytes would
    // show.
    const std::string cases[] = {
        "uniwersalny moduł usb",
        "Zażółć gęślą jaźń",
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.",
        "ąćęłńóśźżąćęłńóśźżąćęłńóśźżąćęłńóśźżąćęłńóśźżąćęłńóśźżąćęłńóśź",
    };
    for (const std::string &product : cases) {
        chips.clear();
        // The serial number carries the product's length in bytes, SN63 for the third string, so a
        // serial left over from an earlier round does not match.
        Plug(Module("SN" + std::to_string(product.size()), product));
        EXPECT_EQ(Description(0), product);
        EXPECT_EQ(GetFTDeviceDescription(0), Status::Ok);
        // substr counts bytes, as the layer does: a cut after 49 bytes of two-byte letters keeps
        // 24 letters and the first half of the 25th.
        EXPECT_EQ(DeviceString, product.substr(0, MaxNameLength));
        EXPECT_EQ(GetFTDeviceSerialNo(0), Status::Ok);
        EXPECT_EQ(DeviceString, "SN" + std::to_string(product.size()));
    }
    EXPECT_TRUE(reports.empty()) << Reasons();
}

TEST_F(SerialDevices, OpenSetsTheLinkTheWindowAsksFor)
{
    Testbed::EmulatedChip &module = Plug();
    module.ClearRequests();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    EXPECT_TRUE(reports.empty()) << Reasons();

    const Testbed::ChipSettings settings = module.Settings();
    EXPECT_EQ(settings.baudValue, 0x000c) << "divisor 12";
    EXPECT_EQ(settings.baudIndex, 0);
    // The chip divides 3,000,000 by the divisor: 3,000,000 / 12 = 250,000.
    EXPECT_EQ(settings.baud, 250000u);
    EXPECT_EQ(settings.dataValue, 0x0008) << "8 data bits, no parity, 1 stop bit";
    EXPECT_EQ(settings.flowControl, 0) << "no handshake";
    EXPECT_EQ(settings.latencyMs, 1) << "low latency";
    // The settings alone could be older than this Open; the request list was cleared just before
    // it, so a match here shows that Open itself sent the divisor.
    bool sawBaud = false;
    for (const ChipRequest &request : module.Requests())
        sawBaud = sawBaud || (request.request == Code::SetBaud && request.value == 0x000c &&
                              request.index == 0);
    EXPECT_TRUE(sawBaud);
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// Whatever the port had before Open, Close gives back: its termios and its
// low-latency flag, so the chip's timer too.
TEST_F(SerialDevices, CloseGivesThePortBackAsItWas)
{
    // Open turns low latency on, so the false round shows that Close turns it off again, and the
    // true round that Close does not simply clear it.
    for (const bool lowLatencyBefore : {false, true}) {
        CloseIfOpen();
        chips.clear();
        Testbed::EmulatedChip &module = Plug();
        const std::string port = module.Port();
        termios before{};
        {
            const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            termios cooked{};
            ASSERT_EQ(::tcgetattr(fd, &cooked), 0);
            // Line editing, echo and output processing are what a raw port lacks. With them on
            // beforehand, a Close that left the port raw would fail the comparisons below.
            cooked.c_lflag |= ICANON | ECHO | ISIG;
            cooked.c_iflag |= ICRNL | IXON;
            cooked.c_oflag |= OPOST | ONLCR;
            ::cfsetspeed(&cooked, B115200);
            ASSERT_EQ(::tcsetattr(fd, TCSANOW, &cooked), 0);
            ASSERT_TRUE(GuestTty::SetLowLatency(fd, lowLatencyBefore));
            // Read back from the kernel, so the comparison is with what the port really took and
            // not with what was asked for.
            ASSERT_EQ(::tcgetattr(fd, &before), 0);
            ::close(fd);
        }
        // Checks the starting point: the flag shows in the chip's timer as 1 ms when on and 16 ms
        // when off.
        ASSERT_EQ(module.Settings().latencyMs, lowLatencyBefore ? 1 : 16);

        ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
        EXPECT_EQ(Send().received, BlockSize);
        EXPECT_EQ(CloseFTDevice(), Status::Ok);

        EXPECT_EQ(module.Settings().latencyMs, lowLatencyBefore ? 1 : 16)
            << "low latency before: " << lowLatencyBefore;
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios after{};
        ASSERT_EQ(::tcgetattr(fd, &after), 0);
        // A failed query gives an empty optional, which equals neither true nor false, so it fails
        // here too.
        EXPECT_EQ(GuestTty::LowLatency(fd), lowLatencyBefore);
        ::close(fd);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    }
    EXPECT_TRUE(reports.empty()) << Reasons();
}

// A port another program has open is refused, locked or not, with that
// program named; the refused Open leaves the port as it was.
TEST_F(SerialDevices, OpenRefusesAPortAnotherProgramHasOpen)
{
    using Hold = OtherProgram::Hold;
    for (const Hold hold : {Hold::Open, Hold::Flock, Hold::ExclusiveTty}) {
        CloseIfOpen();
        chips.clear();
        reports.clear();
        Testbed::EmulatedChip &module = Plug();
        const std::string port = module.Port();
        OtherProgram screen(port, "screen", hold);
        ASSERT_TRUE(screen.Holding()) << static_cast<int>(hold);
        // The settings come from the program that holds the port, so the test need not open it,
        // which would itself send requests to the chip.
        const std::optional<termios> held = screen.Settings();
        ASSERT_TRUE(held) << "the other program did not answer";
        const termios before = *held;
        // Comes after the other program's own open, so that the list checked below holds only what
        // the refused Open sent.
        module.ClearRequests();

        EXPECT_EQ(OpenAsTheWindowDoes(), Status::DeviceNotOpened) << static_cast<int>(hold);
        ASSERT_FALSE(reports.empty()) << "Open took a port in use";
        EXPECT_EQ(reports.front().text,
                  "Open_USB_Device_By_Device_Description - Device Not Opened...");
        EXPECT_EQ(reports.front().reason, port + " is open in another program (screen, process " +
                                              std::to_string(screen.Pid()) + ").")
            << static_cast<int>(hold);

        EXPECT_TRUE(module.Requests().empty()) << "the refused Open changed the chip's settings";
        const std::optional<termios> now = screen.Settings();
        ASSERT_TRUE(now) << "the other program did not answer";
        const termios after = *now;
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the other program's port was switched";
        // A successful Open sets 1 ms, so 16 shows that the refused one did not get as far as the
        // timer.
        EXPECT_EQ(module.Settings().latencyMs, 16);
    }
}

TEST_F(SerialDevices, OpenWorksOnceTheOtherProgramHasLetGo)
{
    Testbed::EmulatedChip &module = Plug();
    {
        // The inner block ends the other program's life before Open is tried.
        const OtherProgram cat(module.Port(), "cat", OtherProgram::Hold::Flock);
        ASSERT_TRUE(cat.Holding());
    }
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    EXPECT_EQ(Send().answer, TestBlock());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

TEST_F(SerialDevices, OpenTakesTheFirstOfTwoMatchingModules)
{
    Testbed::EmulatedChip &first = Plug(Module("FIRST001"));
    Testbed::EmulatedChip &second = Plug(Module("SECOND01"));
    // Fixes which module counts as first: the one whose port name sorts lower, here also the one
    // plugged in first.
    ASSERT_LT(first.Port(), second.Port());
    first.ClearRequests();
    second.ClearRequests();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    EXPECT_EQ(Send().answer, TestBlock());
    EXPECT_EQ(first.Settings().baudValue, 0x000c);
    const std::vector<std::uint8_t> received = first.Received();
    EXPECT_EQ(std::string(received.begin(), received.end()), TestBlock());
    // Opening a port sends requests to its chip, so an empty list shows that the second was not
    // even tried.
    EXPECT_TRUE(second.Requests().empty()) << "the second module was opened";
    EXPECT_TRUE(second.Received().empty());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// A failed call shows its own reason, never one left from an earlier call.
TEST_F(SerialDevices, ReasonBelongsToTheCallThatFailed)
{
    Testbed::EmulatedChip &module = Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    module.Unplug();
    EXPECT_EQ(WriteFTDeviceBuffer(BlockSize), 0u);
    ASSERT_EQ(reports.size(), 1u) << Reasons();
    // A copy, kept to compare with the reasons of the two later failures.
    const std::string earlier = reports.front().reason;
    ASSERT_FALSE(earlier.empty());

    // Straight after it, and after a call that went well.
    EXPECT_EQ(GetFTDeviceDescription(5), Status::DeviceNotFound);
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    EXPECT_EQ(WriteFTDeviceBuffer(BlockSize), 0u); // the handle is closed
    EXPECT_EQ(LastIOStatus, Status::InvalidHandle);
    // One report each for the write after the unplug, the missing index 5 and the write on the
    // closed handle; the Close between them adds none.
    ASSERT_EQ(reports.size(), 3u) << Reasons();
    EXPECT_NE(reports[1].reason, earlier);
    EXPECT_NE(reports[2].reason, earlier);
}

} // namespace
