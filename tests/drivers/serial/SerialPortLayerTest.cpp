// The device access layer and the window on the serial-port driver, on fake
// USB serial adapters (umockdev): a port that may not be opened, a module
// unplugged before and during a Send, old bytes that a Send must not show,
// names as the kernel gives them, and reasons that belong to one call.

#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "SerialPortFixture.h"
#include "u_main.h"

#include <QPlainTextEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using namespace SerialPortTesting;

namespace {

// Drives the device access layer, and in one test the window, over the serial-port driver, and
// checks what the tool's user would be told. The fixture puts its driver under the layer and swaps
// in an error reporter that stores the reports; tests then compare results, LastIOStatus and those
// reports. Driver, reporter, status and buffers are shared state that outlives a test, so SetUp
// resets the layer and TearDown undoes the set-up before the base fixture goes. Blocks run from
// SendBuffer to the fake module and back into ReceiveBuffer.
class SerialPortLayerTest : public SerialPortDriverTest {
protected:
    void SetUp() override
    {
        SerialPortDriverTest::SetUp();
        DeviceAccess::ResetState();
        DeviceAccess::UseDriver(&driver);
        // The lambda captures this, so it may stay installed only while the fixture lives; the
        // earlier reporter is kept for TearDown to put back.
        previous = DeviceAccess::SetErrorReporter(
            [this](const DeviceAccess::ErrorReport &report) { reports.push_back(report); });
    }

    void TearDown() override
    {
        driver.close(DeviceAccess::DeviceHandle); // left open by a failed check
        DeviceAccess::SetErrorReporter(previous);
        DeviceAccess::ResetState();
        SerialPortDriverTest::TearDown();
    }

    // "Open" as the window does it.
    static DeviceStatus OpenAndConfigure() { return ModuleSetup::OpenAndSetUp(ModuleDescription); }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto &report : reports)
            texts.push_back(report.text);
        return texts;
    }

    std::vector<DeviceAccess::ErrorReport> reports;
    DeviceAccess::ErrorReporter previous;
};

TEST_F(SerialPortLayerTest, ForbiddenPortIsNotOpenedAndTheBoxSaysWhy)
{
    MockModule &module = bus.AddAdapter();
    // st_mode holds the file type as well as the permissions, so the restore below masks it with
    // 07777: a character device at 020620 goes back to 0620.
    struct stat before {};
    ASSERT_EQ(::stat(module.PtyPath().c_str(), &before), 0);
    ASSERT_EQ(::chmod(module.PtyPath().c_str(), 0), 0);
    DeviceStatus status = Status::Ok;
    {
        // Root may open a file whatever its mode, so the open runs without privileges. The block
        // ends before the mode is put back, since chmod is for the owner or root.
        const MockSerial::WithoutPrivileges asAnOrdinaryUser;
        status = DeviceAccess::Open_USB_Device_By_Device_Description(ModuleDescription);
    }
    ::chmod(module.PtyPath().c_str(), before.st_mode & 07777);

    EXPECT_EQ(status, Status::DeviceNotOpened);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Open_USB_Device_By_Device_Description - Device Not Opened...");
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Permission denied. See the README, section Permissions.");

    reports.clear();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    EXPECT_TRUE(reports.empty());
    DeviceAccess::CloseFTDevice();
}

TEST_F(SerialPortLayerTest, ModuleUnpluggedBetweenOpenAndSend)
{
    MockModule &module = bus.AddAdapter();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    module.Unplug();

    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 0u);
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceAccess::ReadFTDeviceBuffer(32), 0u);
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"FT_Write - General IO Error...",
                                                 "FT_Read - General IO Error..."}));
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Input/output error. The module may have been unplugged.");

    reports.clear();
    // Close succeeds though the module is gone, so the tool can let go of its handle. Finding no
    // modules is likewise Ok, with DeviceCount 0; only the open by name reports a failure.
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    EXPECT_EQ(DeviceAccess::GetFTDeviceCount(), Status::Ok);
    EXPECT_EQ(DeviceAccess::DeviceCount, 0u);
    EXPECT_EQ(DeviceAccess::Open_USB_Device_By_Device_Description(ModuleDescription),
              Status::DeviceNotFound);
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Open_USB_Device_By_Device_Description - Device Not Found...."});

    // Back again: the same tool opens it and talks to it.
    reports.clear();
    module.PlugIn();
    module.StartEcho();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok) << (reports.empty() ? "" : reports[0].reason);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs); // the echo is sure to come
    std::copy_n(TestBlock().begin(), 32, DeviceAccess::SendBuffer);
    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 32u);
    EXPECT_EQ(DeviceAccess::ReadFTDeviceBuffer(32), 32u);
    const std::vector<std::uint8_t> block = TestBlock();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), DeviceAccess::ReceiveBuffer));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

TEST_F(SerialPortLayerTest, ModuleUnpluggedDuringASend)
{
    MockModule &module = bus.AddAdapter();
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs);
    std::copy_n(TestBlock().begin(), 32, DeviceAccess::SendBuffer);
    std::memset(DeviceAccess::ReceiveBuffer, 0, 32);

    // The module answers the first 8 bytes, and is pulled out once the host
    // has read them all.
    std::thread unplugger([&module] {
        if (module.Receive(32, ComesWithin).size() != 32)
            return;
        // Taken before the answer goes out, so that the read which fetches it is sure to change
        // the count.
        const unsigned readsBefore = module.HostReads();
        module.Send({'0', '1', '2', '3', '4', '5', '6', '7'});
        const auto giveUp = std::chrono::steady_clock::now() + ComesWithin;
        // An empty input alone could mean that the 8 bytes have not arrived yet, and a changed
        // count alone that only some were fetched; both together mean the host has them all. The
        // deadline keeps the join below from hanging if that never happens.
        while (!(module.HostReads() != readsBefore && module.HostInput() == 0u) &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        module.Unplug();
    });

    EXPECT_EQ(DeviceAccess::WriteFTDeviceBuffer(32), 32u);
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCpuMilliseconds();
    const std::uint32_t received = DeviceAccess::ReadFTDeviceBuffer(32);
    const double cpu = ThreadCpuMilliseconds() - cpuBefore;
    const double elapsed = MillisecondsSince(start);
    const unsigned readsAtTheEnd = module.HostReads();
    // Joined before the first ASSERT: one that fails returns from the test, and destroying a
    // std::thread that is still joinable ends the program.
    unplugger.join();

    EXPECT_EQ(received, 8u) << "the bytes that came before the module went are kept";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(DeviceAccess::ReceiveBuffer), 8),
              "01234567");
    EXPECT_EQ(DeviceAccess::LastIOStatus, Status::IoError);
    // At once, not at the read's time-out, and without spinning on
    // end-of-file.
    EXPECT_LT(elapsed, GenerousTimeoutMs / 2.0);
    EXPECT_LT(cpu, 30.0);
    // The bound is on the module's whole count of reads, not on the difference from readsBefore; a
    // read that kept polling a dead port would soon pass it, as it would the CPU limit.
    EXPECT_LT(readsAtTheEnd, 10u);
    ASSERT_EQ(Texts(), std::vector<std::string>{"FT_Read - General IO Error..."});
    EXPECT_EQ(reports[0].reason,
              "/dev/ttyUSB0: Input/output error. The module may have been unplugged.");
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

// What a Send shows is what came after its block: bytes from before the open,
// a late answer to the previous block, bytes from before a Close.
TEST_F(SerialPortLayerTest, SendShowsOnlyWhatCameAfterItsOwnBlock)
{
    MockModule &module = bus.AddAdapter();
    module.Send({'X', 'Y', 'Z', 'W', 'V'});
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs); // the echo is sure to come
    module.Send({'Q', 'R', 'S'});
    module.StartEcho();
    const std::vector<std::uint8_t> block = TestBlock();
    std::copy(block.begin(), block.end(), DeviceAccess::SendBuffer);
    const auto send = [] {
        std::memset(DeviceAccess::ReceiveBuffer, 0, 64);
        DeviceAccess::WriteFTDeviceBuffer(32);
        // The read runs while the constructor's arguments are evaluated, so ReceiveBuffer is
        // filled before the string copies it. The length is what the read returned, so a short
        // answer gives a shorter string and fails the comparison.
        return std::string(reinterpret_cast<const char *>(DeviceAccess::ReceiveBuffer),
                           DeviceAccess::ReadFTDeviceBuffer(32));
    };
    const std::string expected(block.begin(), block.end());
    // 5 bytes from before the open and 3 from after it make 8. Waiting for them all proves that
    // the old bytes are still in the port when the block is sent, so it is the send that has to
    // drop them.
    ASSERT_TRUE(module.WaitForHostInput(8, ComesWithin));
    EXPECT_EQ(send(), expected) << "bytes from before the block";

    // Two rounds, because old bytes must be dropped at each send and not just at the first one
    // after an open.
    for (int late = 0; late < 2; ++late) {
        module.Send({'K', 'L', 'M', 'N', 'O'});
        ASSERT_TRUE(module.WaitForHostInput(5, ComesWithin));
        EXPECT_EQ(send(), expected) << "a late answer to the last block";
    }

    module.Send({'A', 'B', 'C'});
    ASSERT_TRUE(module.WaitForHostInput(3, ComesWithin));
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    DeviceAccess::SetFTTimeouts(GenerousTimeoutMs, GenerousTimeoutMs);
    EXPECT_EQ(send(), expected) << "bytes from before the Close";
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
}

// The window shows this driver's names as the UTF-8 they are.
TEST_F(SerialPortLayerTest, WindowShowsTheNamesDecodedAsUtf8)
{
    // The serial number is split in two because a hex escape takes every hex digit that follows:
    // unsplit, \x93 would run on into D1. Each pair of bytes is one character, c5 82 being U+0142,
    // c5 81 U+0141 and c3 93 U+00D3, so a byte-by-byte decoding would show two characters for
    // each.
    bus.AddAdapter({.product = "modu\xc5\x82 usb",
                    .serialNumber = "\xc5\x81\xc3\x93"
                                    "D1"});
    TFtdiForm form;
    form.BT_ListClick();
    EXPECT_EQ(form.DevMemo->toPlainText(), QStringLiteral("modu\u0142 usb   \u0141\u00d3D1"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SerialPortLayerTest, ReasonBelongsOnlyToTheCallThatFailed)
{
    bus.AddAdapter();
    DeviceAccess::Open_USB_Device_By_Device_Description("kein modul");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(OpenAndConfigure(), Status::Ok);
    EXPECT_EQ(driver.lastFailureReason(), nullptr);
    // The layer still holds the port, so this second open is refused and leaves a reason, which
    // the successful Close must then clear.
    EXPECT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
    EXPECT_NE(driver.lastFailureReason(), nullptr);
    EXPECT_EQ(DeviceAccess::CloseFTDevice(), Status::Ok);
    EXPECT_EQ(driver.lastFailureReason(), nullptr);
}

} // namespace
