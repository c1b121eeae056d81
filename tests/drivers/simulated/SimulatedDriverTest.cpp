/*
 * Drives the simulated driver through its DriverTable, the same calls a real driver answers, while
 * Sim:: functions set the scene behind it: which modules are plugged in, how they answer, which
 * call fails. The modules, handles, injected failures and call log belong to the namespace and not
 * to the fixture, so they are reset around each test. A typical test sets the modules, opens one,
 * sets time-outs and divisor, then writes and reads. The divisor matters beyond the settings
 * tests, since answers arrive at the pace of the line and several tests measure real time.
 */
#include "SimulatedDriver.h"
#include "ModuleSetup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace Sim = SimulatedDriver;

namespace {

class SimulatedDriverTest : public ::testing::Test {
protected:
    // Reset on both sides, since the state outlives the fixture: several tests end with a handle
    // still open, and the call log test counts on starting with an empty log and no open handle.
    void SetUp() override { Sim::Reset(); }
    void TearDown() override { Sim::Reset(); }

    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    // After a failed open the test therefore goes on with whatever the driver left in h, which
    // starts as null.
    DriverHandle Open(const char *description = "uniwersalny modul usb")
    {
        DriverHandle h = nullptr;
        EXPECT_EQ(d.open(OpenBy::Description, description, &h), Status::Ok);
        return h;
    }

    const DriverTable &d = Sim::Driver();
};

TEST_F(SimulatedDriverTest, ListsItsModules)
{
    // The second module's serial number, 300 characters, is longer than the name area, to show the
    // cut. Neither module gives a location, so both rely on the default.
    Sim::SetModules({{"first", "S1", Sim::Answer::Echo, 0, {}},
                     {"second", std::string(300, 'q'), Sim::Answer::Echo, 0, {}}});
    std::uint32_t count = 0;
    EXPECT_EQ(d.countDevices(&count), Status::Ok);
    EXPECT_EQ(count, 2u);

    char name[NameAreaSize];
    EXPECT_EQ(d.descriptionOf(1, name), Status::Ok);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(d.serialNumberOf(0, name), Status::Ok);
    EXPECT_STREQ(name, "S1");
    EXPECT_EQ(d.serialNumberOf(1, name), Status::Ok);
    EXPECT_EQ(std::strlen(name), NameAreaSize - 1) << "a long name is cut to the area";
    // Indexes start at 0, so with two modules 2 is the first one past the end.
    EXPECT_EQ(d.descriptionOf(2, name), Status::DeviceNotFound);
    EXPECT_EQ(d.descriptionOf(0, nullptr), Status::InvalidParameter);
    EXPECT_EQ(d.locationOf(0, name), Status::Ok);
    EXPECT_STREQ(name, "1-1") << "the default port";

    EXPECT_EQ(d.countDevices(nullptr), Status::InvalidParameter);
}

TEST_F(SimulatedDriverTest, ChecksWhatARealDriverChecks)
{
    DriverHandle h = nullptr;
    EXPECT_EQ(d.open(OpenBy::Description, "other", &h), Status::DeviceNotFound);
    EXPECT_EQ(d.open(OpenBy::Description, nullptr, &h), Status::InvalidParameter);
    EXPECT_EQ(h, nullptr) << "a failed open hands out no handle";
    h = Open();
    DriverHandle second = nullptr;
    // A module that is there but already open gives DeviceNotOpened; a name that matches no module
    // gives DeviceNotFound. All three ways of naming the module must lead to the same one for this
    // to hold.
    EXPECT_EQ(d.open(OpenBy::Description, "uniwersalny modul usb", &second),
              Status::DeviceNotOpened);
    EXPECT_EQ(d.open(OpenBy::SerialNumber, "UMU00001", &second), Status::DeviceNotOpened)
        << "the same module by its serial number";
    EXPECT_EQ(d.open(OpenBy::Location, "1-1", &second), Status::DeviceNotOpened)
        << "and by its location";
    EXPECT_EQ(d.open(OpenBy::Location, "1-2", &second), Status::DeviceNotFound);

    // Good rows first, then rows with one value out of range: data bits on either side of 7 and 8,
    // stop value 1 between the accepted 0 and 2, and parity 5 just above the accepted 4.
    const struct {
        std::uint8_t bits, stop, parity;
        DeviceStatus expected;
    } characteristics[] = {
        {8, 0, 0, Status::Ok},
        {7, 2, 4, Status::Ok},
        {6, 0, 0, Status::InvalidParameter},
        {9, 0, 0, Status::InvalidParameter},
        {8, 1, 0, Status::InvalidParameter},
        {8, 0, 5, Status::InvalidParameter},
    };
    for (const auto &c : characteristics)
        EXPECT_EQ(d.setDataCharacteristics(h, c.bits, c.stop, c.parity), c.expected)
            << int(c.bits) << "," << int(c.stop) << "," << int(c.parity);
    for (std::uint16_t flow : {0x0000, 0x0100, 0x0200, 0x0400})
        EXPECT_EQ(d.setFlowControl(h, flow, 17, 19), Status::Ok) << flow;
    // 0x0300 is 0x0100 and 0x0200 together: the flow modes are accepted one at a time, not
    // combined.
    EXPECT_EQ(d.setFlowControl(h, 0x0300, 17, 19), Status::InvalidParameter);

    EXPECT_EQ(d.close(h), Status::Ok);
    std::uint8_t buf[4] = {};
    std::uint32_t n = 99;
    // A closed handle, and one that was never handed out, are refused.
    for (DriverHandle stale : {h, reinterpret_cast<DriverHandle>(0xDEAD), DriverHandle{}}) {
        EXPECT_EQ(d.close(stale), Status::InvalidHandle);
        EXPECT_EQ(d.write(stale, buf, 4, &n), Status::InvalidHandle);
        EXPECT_EQ(d.read(stale, buf, 4, &n), Status::InvalidHandle);
        EXPECT_EQ(d.setDivisor(stale, 12), Status::InvalidHandle);
    }
    // Were the old value handed out again, a caller still holding the closed handle would reach
    // the new connection instead of being refused.
    EXPECT_NE(Open(), h) << "a new open gets a new handle";
}

TEST_F(SimulatedDriverTest, DivisorSetsTheSpeed)
{
    DriverHandle h = Open();
    EXPECT_EQ(Sim::Link().baud, 9600u) << "the chip's speed until a divisor is set";
    ASSERT_EQ(d.setDivisor(h, 12), Status::Ok);
    // Divisor times speed is 3,000,000 throughout these tests: 12 gives 250,000 here, 1250 gives
    // 2400 and 2500 gives 1200 further down.
    EXPECT_EQ(Sim::Link().baud, 250'000u);
    EXPECT_EQ(Sim::Link().divisor, 12);
}

TEST_F(SimulatedDriverTest, AnswersAsScripted)
{
    std::vector<std::uint8_t> block = ModuleSetup::TestBlock();
    // Each row pairs a way of answering with the text a read of 32 bytes must bring. The 5 in the
    // partial row is how many bytes of the block come back, hence "01234".
    const struct {
        const char *name;
        Sim::Module module;
        std::string expected;
    } cases[] = {
        {"echo", {"m", "s", Sim::Answer::Echo, 0, {}}, std::string(block.begin(), block.end())},
        {"partial", {"m", "s", Sim::Answer::Partial, 5, {}}, "01234"},
        {"fixed", {"m", "s", Sim::Answer::Fixed, 0, {'o', 'k'}}, "ok"},
        {"silent", {"m", "s", Sim::Answer::Silent, 0, {}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sim::SetModules({c.module});
        DriverHandle h = Open("m");
        // At 250,000 baud the 32 characters need little over 1 ms, so 50 ms is ample for a full
        // answer and keeps the silent case short.
        ASSERT_EQ(d.setTimeouts(h, 50, 50), Status::Ok);
        ASSERT_EQ(d.setDivisor(h, 12), Status::Ok);
        std::uint32_t n = 0;
        ASSERT_EQ(d.write(h, block.data(), 32, &n), Status::Ok);
        EXPECT_EQ(n, 32u);
        std::uint8_t in[64] = {};
        // Too few bytes are no error: the read gives Ok even for the silent module, and just the
        // count tells that nothing came.
        ASSERT_EQ(d.read(h, in, 32, &n), Status::Ok);
        EXPECT_EQ(std::string(in, in + n), c.expected);
        d.close(h);
    }
}

// As on the real drivers, a write first drops what came in and was not read:
// the answer read after it is that write's own, never a late rest of the
// last one.
TEST_F(SimulatedDriverTest, WriteDropsTheBytesThatCameInBefore)
{
    // 20 bytes at 2400 baud take about 83 ms: a read of the first two leaves
    // the rest to come in while nobody reads, all of it within the pause.
    Sim::SetModules(
        {{"m", "s", Sim::Answer::Fixed, 0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                                            'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'}}});
    DriverHandle h = Open("m");
    ASSERT_EQ(d.setDivisor(h, 1250), Status::Ok);
    ASSERT_EQ(d.setTimeouts(h, 300, 100), Status::Ok);
    std::uint8_t block[1] = {'0'};
    std::uint8_t in[32];
    std::uint32_t n = 0;
    ASSERT_EQ(d.write(h, block, 1, &n), Status::Ok);
    ASSERT_EQ(d.read(h, in, 2, &n), Status::Ok);
    EXPECT_EQ(std::string(in, in + n), "AB");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    ASSERT_EQ(d.setTimeouts(h, 300, 100), Status::Ok);
    ASSERT_EQ(d.write(h, block, 1, &n), Status::Ok);
    ASSERT_EQ(d.read(h, in, 32, &n), Status::Ok);
    // Had the rest of the first answer been kept, this text would start with "CDEF" and not with
    // "AB".
    EXPECT_EQ(std::string(in, in + n), "ABCDEFGHIJKLMNOPQRST");

    // Chatter that came in before the write is gone too: a read right after
    // the write finds only what came in since the write began.
    Sim::SetModules({{"c", "s", Sim::Answer::Chatter, 0, {'x', 'y'}}});
    h = Open("c");
    // At 1200 baud a byte takes about 8 ms: the pause brings in seven.
    ASSERT_EQ(d.setDivisor(h, 2500), Status::Ok);
    ASSERT_EQ(d.setTimeouts(h, 0, 100), Status::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Taken before the write, so that the measured span covers each byte that could have come in
    // after the old ones were dropped.
    const auto writeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(d.write(h, block, 1, &n), Status::Ok);
    ASSERT_EQ(d.read(h, in, 32, &n), Status::Ok);
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - writeStart;
    // However long a busy machine took over the two calls.
    const double cameMeanwhile = since.count() / Sim::CharacterSeconds(Sim::Link());
    // With 2 ms spent in the two calls, about 0.24 of a character came in, so at most one byte may
    // be read; the seven from the pause would fail. The 1 added allows for a character already
    // under way.
    EXPECT_LE(n, cameMeanwhile + 1) << "chatter from before the write";
}

TEST_F(SimulatedDriverTest, ChatterIsNeverMoreThanAsked)
{
    // Chatter sends its pattern over and over without being written to, so this test has no write
    // at all.
    Sim::SetModules({{"m", "s", Sim::Answer::Chatter, 0, {'x', 'y'}}});
    DriverHandle h = Open("m");
    d.setTimeouts(h, 20, 20);
    d.setDivisor(h, 12);
    std::uint8_t in[32];
    std::uint32_t n = 0;
    // Several rounds, because a read that took more from the pattern than it handed out would show
    // only in where the next one starts.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(d.read(h, in, 32, &n), Status::Ok);
        EXPECT_EQ(n, 32u);
        // 32 is even, so every read starts again on the pattern's first byte.
        EXPECT_EQ(std::string(in, in + 4), "xyxy");
    }
}

TEST_F(SimulatedDriverTest, EchoTakesTheLineTime)
{
    DriverHandle h = Open();
    d.setTimeouts(h, 5000, 5000);
    d.setDivisor(h, 12);
    std::uint8_t out[32] = {};
    std::uint8_t in[32];
    std::uint32_t n = 0;
    // The clock runs across both calls, so it does not matter whether the write or the read spends
    // the line time.
    const auto start = std::chrono::steady_clock::now();
    d.write(h, out, 32, &n);
    d.read(h, in, 32, &n);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(n, 32u);
    // 32 characters of 10 bits at 250 kBd: 1.28 ms. Loose bounds: only that
    // it neither skips the line time nor waits for the 5 s time-out.
    EXPECT_GE(elapsed, std::chrono::microseconds(1200));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(SimulatedDriverTest, UnpluggedModuleFailsUntilItIsBack)
{
    DriverHandle h = Open();
    Sim::Unplug();
    std::uint8_t buf[8] = {};
    std::uint32_t n = 0;
    // Starts at 9 so that the 0 checked below must have been written by the driver.
    std::uint32_t count = 9;
    EXPECT_EQ(d.write(h, buf, 8, &n), Status::IoError);
    EXPECT_EQ(d.read(h, buf, 8, &n), Status::IoError);
    // Listing needs no handle and still succeeds without a module: it reports none, while calls on
    // the open handle fail with IoError.
    EXPECT_EQ(d.countDevices(&count), Status::Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(d.close(h), Status::Ok) << "the handle can still be let go";
    DriverHandle again = nullptr;
    EXPECT_EQ(d.open(OpenBy::Description, "uniwersalny modul usb", &again), Status::DeviceNotFound);
    Sim::PlugIn();
    // The old handle was closed while the module was away, so the write below goes through a new
    // one.
    h = Open();
    EXPECT_EQ(d.write(h, buf, 8, &n), Status::Ok);
}

TEST_F(SimulatedDriverTest, InjectedFailureAndCallLog)
{
    // Set before the open, to show that the failure strikes just the named call: Open still
    // succeeds.
    Sim::FailCall(Sim::Call::SetTimeouts, 42);
    DriverHandle h = Open();
    EXPECT_EQ(d.setTimeouts(h, 1, 1), 42u);
    Sim::ClearFailures();
    EXPECT_EQ(d.setTimeouts(h, 1, 1), Status::Ok);
    // The open, the failed setTimeouts and the good one. A failed call is logged too, with its
    // injected status, while Sim:: calls such as ClearFailures leave no entry.
    ASSERT_EQ(Sim::CallLog().size(), 3u);
    EXPECT_EQ(Sim::CallLog()[0].call, Sim::Call::Open);
    EXPECT_EQ(Sim::CallLog()[1].status, 42u);
    EXPECT_EQ(Sim::OpenHandles(), 1u);
}

} // namespace
