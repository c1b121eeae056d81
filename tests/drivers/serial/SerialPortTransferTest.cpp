// The serial-port driver's transfers on fake USB serial adapters (umockdev):
// echo, silence, part of a block, a module that keeps sending, and each
// time-out counted from the start of its call; and the reasons of failures.

#include "SerialPortFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using namespace SerialPortTesting;

namespace {

TEST_F(SerialPortDriverTest, FullEchoComesBackWithoutWaitingForTheTimeOut)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    ASSERT_EQ(driver.setTimeouts(handle, 5000, 5000), Status::Ok);
    module.StartEcho();

    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    std::vector<std::uint8_t> received(32);
    std::uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, received.data(), 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 2500.0);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(received, TestBlock());
}

TEST_F(SerialPortDriverTest, SilenceReturnsNothingAfterTheReadTimeOut)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::uint8_t buffer[32];
    std::uint32_t count = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    const double elapsed = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(elapsed, 95.0);
    EXPECT_LT(elapsed, 1000.0);
}

TEST_F(SerialPortDriverTest, PartOfABlockIsWhatCameAndTheRestOfTheBufferIsUntouched)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    module.Send({1, 2, 3, 0, 5, 6, 7, 8, 9, 10});
    ASSERT_TRUE(module.WaitForHostInput(10, ComesWithin));
    std::vector<std::uint8_t> buffer(40, 0xee);
    std::uint32_t count = 0;
    EXPECT_EQ(driver.read(handle, buffer.data(), 32, &count), Status::Ok);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 10),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(std::count(buffer.begin() + 10, buffer.end(), 0xee), 30);
}

TEST_F(SerialPortDriverTest, ModuleThatKeepsSendingGivesEachReadAtMostWhatItAsked)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::vector<std::uint8_t> chatter(100);
    for (std::size_t i = 0; i < chatter.size(); ++i)
        chatter[i] = static_cast<std::uint8_t>(i);
    module.Send(chatter);
    ASSERT_TRUE(module.WaitForHostInput(chatter.size(), ComesWithin));

    std::vector<std::uint32_t> counts;
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> buffer(64, 0xee);
        std::uint32_t count = 0;
        ASSERT_EQ(driver.read(handle, buffer.data(), 32, &count), Status::Ok);
        ASSERT_EQ(std::count(buffer.begin() + 32, buffer.end(), 0xee), 32) << "read past 32";
        counts.push_back(count);
        all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    }
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{32, 32, 32, 4, 0}));
    EXPECT_EQ(all, chatter);
}

TEST_F(SerialPortDriverTest, ZeroTimeOutsMoveWhatTheyCanAndNeverWait)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    ASSERT_EQ(driver.setTimeouts(handle, 0, 0), Status::Ok);
    // Should a read wait for ever after all, this frees it so that the test
    // fails on the time instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&module, &done] {
        for (auto until = std::chrono::steady_clock::now() + 2s; !done;
             std::this_thread::sleep_for(10ms)) {
            if (std::chrono::steady_clock::now() > until) {
                module.Send(std::vector<std::uint8_t>(32, 0x55));
                until += 2s;
            }
        }
    });

    std::uint8_t buffer[32];
    std::uint32_t count = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(Write(handle, TestBlock()), 32u);
    EXPECT_EQ(module.Receive(32, 2s), TestBlock());
    module.Send({7, 8, 9});
    ASSERT_TRUE(module.WaitForHostInput(3, ComesWithin));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    EXPECT_LT(MillisecondsSince(start), 1000.0);
    EXPECT_EQ(count, 3u);
    done = true;
    rescue.join();
}

TEST_F(SerialPortDriverTest, EmptyTransfersAndMissingBuffers)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    std::uint8_t buffer[4];
    std::uint32_t count = 99;
    EXPECT_EQ(driver.write(handle, buffer, 0, &count), Status::Ok);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(driver.read(handle, buffer, 0, &count), Status::Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(driver.write(handle, nullptr, 4, &count), Status::InvalidParameter);
    EXPECT_EQ(driver.read(handle, nullptr, 4, &count), Status::InvalidParameter);
    EXPECT_EQ(driver.write(handle, buffer, 4, nullptr), Status::InvalidParameter);
    EXPECT_EQ(driver.read(handle, buffer, 4, nullptr), Status::InvalidParameter);
}

// Each transfer has its own time-out, counted from the start of the call,
// and reports what actually moved. The module reads nothing, so the write
// fills the port and must stop at its time-out with part of the block out.
TEST_F(SerialPortDriverTest, ReadAndWriteEachEndAtTheirOwnTimeOutWithWhatMoved)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // Far apart, so that a transfer that takes the other's shows even on a
    // machine that stalls for a while.
    ASSERT_EQ(driver.setTimeouts(handle, 150, 1500), Status::Ok);

    std::uint8_t buffer[32];
    std::uint32_t count = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    double elapsed = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(elapsed, 145.0) << "read ended before its own time-out";
    EXPECT_LT(elapsed, 1000.0) << "read waited for another time-out";

    // Should the write wait for ever after all, the module starts reading
    // after 6 s so that the test fails on the time instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&module, &done] {
        for (int i = 0; i < 600 && !done; ++i)
            std::this_thread::sleep_for(10ms);
        while (!done)
            module.Receive(1 << 20, 10ms);
    });
    std::vector<std::uint8_t> block(8 << 20, 0x55);
    std::uint32_t written = 0;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.write(handle, block.data(), static_cast<std::uint32_t>(block.size()),
                           &written),
              Status::Ok)
        << Reason();
    elapsed = MillisecondsSince(start);
    done = true;
    rescue.join();
    EXPECT_GE(elapsed, 1495.0) << "write ended before its own time-out";
    EXPECT_LT(elapsed, 4000.0) << "write did not keep to its time-out";
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size()) << "the count is what was asked, not what went out";
    if (elapsed < 4000.0) {
        EXPECT_EQ(module.Receive(written, ComesWithin).size(), written);
        EXPECT_TRUE(module.Drain().empty()) << "more went out than the count says";
    }
}

// Bytes that trickle in do not hold the read open past its time-out.
TEST_F(SerialPortDriverTest, ReadTimeOutCountsFromTheCallNotFromTheLastByte)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    // A byte every 50 ms, more than the read asks for: were its 100 ms
    // started again with each byte, it would go on for 1.6 s.
    std::atomic<bool> done{false};
    std::thread trickle([&module, &done] {
        for (std::uint8_t i = 0; i < 40 && !done; ++i) {
            module.Send({static_cast<std::uint8_t>('a' + i)});
            std::this_thread::sleep_for(50ms);
        }
    });
    // However busy the machine, the read starts with a byte there to count.
    ASSERT_TRUE(module.WaitForHostInput(1, ComesWithin));
    std::uint8_t buffer[32];
    std::uint32_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.read(handle, buffer, 32, &count), Status::Ok);
    const double elapsed = MillisecondsSince(start);
    done = true;
    trickle.join();
    EXPECT_GE(elapsed, 95.0);
    EXPECT_LT(elapsed, 1000.0) << "the time-out started again with each byte";
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 32u) << "the read went on past its time-out";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), std::min<std::uint32_t>(count, 3)),
              std::string("abc").substr(0, count));
}

// A failure's reason belongs to that call alone: every later call, failing
// without a reason of its own or not failing, leaves none behind.
TEST_F(SerialPortDriverTest, EveryCallStartsItsReasonAfresh)
{
    bus.AddAdapter();
    const DriverHandle handle = Open();
    Configure(handle);
    ASSERT_EQ(driver.setTimeouts(handle, 0, 0), Status::Ok);
    std::uint32_t count = 0;
    std::uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
    char area[NameAreaSize];
    const struct {
        const char *name;
        std::function<DeviceStatus()> call;
    } calls[] = {
        {"count", [&] { return driver.countDevices(&count); }},
        {"no count", [&] { return driver.countDevices(nullptr); }},
        {"description", [&] { return driver.descriptionOf(0, area); }},
        {"serial number", [&] { return driver.serialNumberOf(0, area); }},
        {"port name", [&] { return driver.portNameOf(0, area); }},
        {"open, none such", [&] { return TryOpen("kein modul"); }},
        {"close, bad handle", [&] { return driver.close(nullptr); }},
        {"bad data bits", [&] { return driver.setDataCharacteristics(handle, 9, 0, 0); }},
        {"data characteristics", [&] { return driver.setDataCharacteristics(handle, 8, 0, 0); }},
        {"bad flow control", [&] { return driver.setFlowControl(handle, 0x0300, 0x11, 0x13); }},
        {"flow control", [&] { return driver.setFlowControl(handle, 0, 0x11, 0x13); }},
        {"time-outs", [&] { return driver.setTimeouts(handle, 0, 0); }},
        {"divisor", [&] { return driver.setDivisor(handle, 12); }},
        {"write", [&] { return driver.write(handle, buffer, 4, &count); }},
        {"read", [&] { return driver.read(handle, buffer, 4, &count); }},
        {"write, no count", [&] { return driver.write(handle, buffer, 4, nullptr); }},
    };
    for (const auto &c : calls) {
        ASSERT_EQ(TryOpen(ModuleDescription), Status::DeviceNotOpened);
        ASSERT_NE(Reason(), "");
        c.call();
        EXPECT_EQ(driver.lastFailureReason(), nullptr) << c.name << " left " << Reason();
    }
}

} // namespace
