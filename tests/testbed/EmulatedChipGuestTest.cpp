// The emulated chip on the kernel's own driver, inside the test-bed guest:
// ftdi_sio binds it, and what the driver sends it and how the tty behaves
// match what the real chip gets and does. The serial-path tests build on
// these facts.

#include "EmulatedChip.h"
#include "GuestTty.h"
#include "InGuest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Testbed::ChipRequest;
using Testbed::EmulatedChip;
namespace Code = Testbed::ChipRequestCode;

// Resolves the tty's device link and climbs towards the root, returning the first line of the
// nearest file called `attribute`. So latency_timer comes from the port itself and idVendor from
// the USB device above it. An empty string means that no level had a readable line; a tty that is
// not there makes canonical throw.
std::string SysfsOf(const std::string &tty, const std::string &attribute)
{
    const std::filesystem::path device = std::filesystem::canonical(
        "/sys/class/tty/" + std::filesystem::path(tty).filename().string() + "/device");
    // ttyUSBn's device is the usb-serial port; its interface and the USB
    // device are above it.
    for (std::filesystem::path at = device; at != at.root_path(); at = at.parent_path()) {
        std::ifstream file(at / attribute);
        std::string value;
        if (file && std::getline(file, value))
            return value;
    }
    return {};
}

// Keeps the log's order, so front() is the first request the driver sent.
std::vector<std::uint8_t> Codes(const std::vector<ChipRequest> &requests)
{
    std::vector<std::uint8_t> codes;
    codes.reserve(requests.size());
    for (const ChipRequest &request : requests)
        codes.push_back(request.request);
    return codes;
}

// Searches from the newest request back. The result is a copy, so callers may pass the temporary
// that chip.Requests() returns.
std::optional<ChipRequest> Last(const std::vector<ChipRequest> &requests, std::uint8_t code)
{
    const auto found = std::find_if(requests.rbegin(), requests.rend(),
                                    [code](const ChipRequest &r) { return r.request == code; });
    return found != requests.rend() ? std::optional(*found) : std::nullopt;
}

class ChipOnKernel : public ::testing::Test {
protected:
    void SetUp() override { port = chip.PlugIn(); }
    // Runs before the members are destroyed, so the tty is closed while the chip still exists.
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    void Open()
    {
        // O_NOCTTY keeps the tty from becoming the test's controlling terminal, where a hang-up
        // could signal the process.
        fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << port << ": " << std::strerror(errno);
    }

    EmulatedChip chip{Ft232rDescriptors::Module("UMU00001", "uniwersalny moduł usb")};
    std::string port;
    // Negative means nothing is open; a test that closes the port itself must put -1 back.
    int fd = -1;
};

TEST_F(ChipOnKernel, IsBoundByFtdiSioAsAnFt232r)
{
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(port.rfind("/dev/ttyUSB", 0), 0u);
    EXPECT_EQ(SysfsOf(port, "idVendor"), "0403");
    EXPECT_EQ(SysfsOf(port, "idProduct"), "6001");
    EXPECT_EQ(SysfsOf(port, "product"), "uniwersalny moduł usb") << "the kernel gives UTF-8";
    EXPECT_EQ(SysfsOf(port, "serial"), "UMU00001");
    EXPECT_EQ(SysfsOf(port, "latency_timer"), "16");
    // On plug-in the driver reads the latency timer and sets it to 16 ms.
    const std::vector<ChipRequest> log = chip.Requests();
    // The log is indexed below, so a shorter one has to end the test here.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].request, Code::GetLatency);
    EXPECT_EQ(log[1].request, Code::SetLatency);
    EXPECT_EQ(log[1].value, 16);
}

TEST_F(ChipOnKernel, OpenResetsAndSets9600Baud8N1AndRaisesDtrAndRts)
{
    // Drops the plug-in's latency requests; otherwise front() would be one of those and not the
    // open's Reset.
    chip.ClearRequests();
    Open();
    const std::vector<ChipRequest> log = chip.Requests();
    const std::vector<std::uint8_t> codes = Codes(log);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), Code::Reset);
    // A setting may be sent more than once during the open; the last one is what the chip is left
    // with.
    const std::optional<ChipRequest> data = Last(log, Code::SetData);
    const std::optional<ChipRequest> baud = Last(log, Code::SetBaud);
    const std::optional<ChipRequest> modem = Last(log, Code::ModemControl);
    ASSERT_TRUE(data && baud && modem);
    EXPECT_EQ(data->value, 0x0008);
    // The low 14 bits are 0x138 = 312 and the top two bits, 01, add a half: 3,000,000 / 312.5 =
    // 9600.
    EXPECT_EQ(baud->value, 0x4138);
    EXPECT_EQ(baud->index, 0);
    // The high byte selects the lines to change and the low byte gives their levels: bit 0 is DTR,
    // bit 1 is RTS, so both go up.
    EXPECT_EQ(modem->value, 0x0303);
    EXPECT_EQ(chip.Settings().baud, 9600u);
    EXPECT_TRUE(chip.Settings().dtr);
}

TEST_F(ChipOnKernel, SpeedsReachTheChipAsTheDivisorsTheKernelComputes)
{
    Open();
    struct Case {
        std::uint32_t baud;
        std::uint16_t value;
    };
    // The divisor is 3,000,000 over the speed: 12 for 250,000, 26 (from 26.04) for 115,200 and 3
    // for 1,000,000. The last case is also what the check after the loop expects.
    for (const Case c : {Case{250000, 0x000c}, Case{115200, 0x001a}, Case{1000000, 0x0003}}) {
        // Without this, a speed change that sent nothing would find the previous round's SetBaud.
        chip.ClearRequests();
        ASSERT_TRUE(GuestTty::SetRawAtSpeed(fd, c.baud)) << std::strerror(errno);
        const std::optional<ChipRequest> baud = Last(chip.Requests(), Code::SetBaud);
        ASSERT_TRUE(baud) << c.baud;
        EXPECT_EQ(baud->value, c.value) << c.baud;
        EXPECT_EQ(baud->index, 0) << c.baud;
    }
    EXPECT_EQ(chip.Settings().baud, 1000000u);
}

TEST_F(ChipOnKernel, LowLatencyFlagSetsTheTimerTo1AndBackTo16)
{
    Open();
    // Plugging in has already logged a SetLatency, which must not pass for the one the flag
    // causes.
    chip.ClearRequests();
    ASSERT_TRUE(GuestTty::SetLowLatency(fd, true));
    ASSERT_TRUE(Last(chip.Requests(), Code::SetLatency));
    EXPECT_EQ(Last(chip.Requests(), Code::SetLatency)->value, 1);
    EXPECT_EQ(chip.Settings().latencyMs, 1);
    ASSERT_TRUE(GuestTty::SetLowLatency(fd, false));
    EXPECT_EQ(chip.Settings().latencyMs, 16);
}

TEST_F(ChipOnKernel, EchoesThroughTheTty)
{
    Open();
    ASSERT_TRUE(GuestTty::SetRawAtSpeed(fd, 250000));
    const std::string block = "0123456789:;<=>?@ABCDEFGHIJKLMNO";
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    // Once the whole echo is back, the chip has had all 32 bytes, so Received() can be compared
    // without waiting.
    EXPECT_EQ(GuestTty::ReadFor(fd, block.size(), Testbed::ComesWithin), block);
    const std::vector<std::uint8_t> received = chip.Received();
    EXPECT_EQ(std::string(received.begin(), received.end()), block);
}

// What the serial driver meets when the module goes away under an open port.
TEST_F(ChipOnKernel, UnplugWhileOpenEndsReadsAndFailsTheRestWithEio)
{
    Open();
    ASSERT_TRUE(GuestTty::SetRawAtSpeed(fd, 250000));
    termios blocking{};
    ASSERT_EQ(::tcgetattr(fd, &blocking), 0);
    // VMIN 1 with VTIME 0 makes read wait for a byte with no time limit, so a return of 0 below
    // comes from the hang-up and not from a timeout.
    blocking.c_cc[VMIN] = 1;
    blocking.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &blocking), 0);

    // The main thread will be blocked in read, so another one has to unplug; the 200 ms give read
    // time to start waiting first.
    std::thread unplug([this] {
        std::this_thread::sleep_for(200ms);
        chip.Unplug();
    });
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "a blocked read ends with end-of-file";
    // The thread uses the chip, so it must be done before the test goes on and plugs in again.
    unplug.join();
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    int waiting = 0;
    EXPECT_EQ(::ioctl(fd, TIOCINQ, &waiting), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    termios after{};
    EXPECT_EQ(::tcgetattr(fd, &after), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    // If plugging in or opening fails below, TearDown must not close the old number a second time.
    fd = -1;

    // Plugged in again, it is a working port.
    port = chip.PlugIn();
    // Opens the name PlugIn has just returned, which need not be the earlier ttyUSB number.
    Open();
    ASSERT_TRUE(GuestTty::SetRawAtSpeed(fd, 250000));
    ASSERT_EQ(::write(fd, "again", 5), 5);
    EXPECT_EQ(GuestTty::ReadFor(fd, 5, Testbed::ComesWithin), "again");
}

// The adapter the serial-path tests keep beside the module: another
// vendor's chip that ftdi_sio serves too.
TEST(OtherVendorsAdapter, GetsATtyOfItsOwn)
{
    EmulatedChip other(Ft232rDescriptors::OtherVendorsAdapter("u-blox GNSS receiver"));
    const std::string port = other.PlugIn();
    EXPECT_EQ(SysfsOf(port, "idVendor"), "1546");
    EXPECT_EQ(SysfsOf(port, "product"), "u-blox GNSS receiver");
}

} // namespace
