// Send on the device access layer and the serial-port driver, in the
// test-bed guest: the answer is only what came after the block went out,
// reads and writes end at their own time-outs, and an unplug mid-exchange is
// reported at once without burning CPU.

#include "SerialLayerFixture.h"
#include "ThreadCpuClock.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace DeviceAccess;
using namespace SerialLayerTesting;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A call that should end at once, against its generous time-out: a slow
// guest stays far below this, a call that waits for the time-out far above.
constexpr std::chrono::milliseconds AtOnce{GenerousTimeoutMs / 2};

using SerialSend = SerialLayer;

// Bytes that came in before this Send's block went out are never part of
// its answer.
TEST_F(SerialSend, AnswerIsOnlyWhatCameAfterTheBlock)
{
    enum class Earlier { GreetingOnOpen, AfterOpen, BeforeTheLastClose, LateAnswerToTheLastSend };
    for (const Earlier earlier : {Earlier::GreetingOnOpen, Earlier::AfterOpen,
                                  Earlier::BeforeTheLastClose, Earlier::LateAnswerToTheLastSend}) {
        CloseIfOpen();
        chips.clear();
        reports.clear();
        Testbed::EmulatedChip &module = Plug();
        if (earlier == Earlier::GreetingOnOpen) {
            module.SetGreeting({'S', 'T', 'A', 'L', 'E'});
            // Until Open has made the port raw, the tty echoes what comes in;
            // a module that echoes too would send the greeting again, at any
            // time. It answers once Open is over and what the tty echoed has
            // reached it.
            module.SetAnswer(Testbed::ModuleAnswer::Silent());
        }
        ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
        // The earlier bytes that wait in the port's input when the Send starts.
        std::size_t waiting = 5;
        switch (earlier) {
        case Earlier::GreetingOnOpen:
            ASSERT_TRUE(module.WaitUntilTheModuleHasAll());
            module.SetAnswer({});
            break;
        case Earlier::AfterOpen:
            module.ModuleSends({'E', 'A', 'R', 'L', 'Y'});
            break;
        case Earlier::BeforeTheLastClose:
            module.ModuleSends({'B', 'E', 'F', 'O', 'R', 'E'});
            ASSERT_TRUE(module.WaitForPortInput(6)) << "the bytes never reached the port";
            ASSERT_EQ(CloseFTDevice(), Status::Ok);
            ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
            waiting = 0; // the kernel starts the port afresh on open
            break;
        case Earlier::LateAnswerToTheLastSend: {
            Testbed::ModuleAnswer answer;
            answer.late = {'X', 'Y', 'Z', 'W', 'V'};
            answer.lateAfter = 20ms;
            module.SetAnswer(answer);
            EXPECT_EQ(Send().answer, TestBlock());
            break;
        }
        }
        ASSERT_TRUE(module.WaitForPortInput(waiting))
            << "the earlier bytes never reached the port: " << static_cast<int>(earlier);
        const Exchange exchange = Send();
        EXPECT_EQ(exchange.written, BlockSize) << static_cast<int>(earlier);
        EXPECT_EQ(exchange.received, BlockSize) << static_cast<int>(earlier);
        EXPECT_EQ(exchange.answer, TestBlock()) << static_cast<int>(earlier);
        EXPECT_TRUE(reports.empty()) << Reasons();
        EXPECT_EQ(CloseFTDevice(), Status::Ok);
    }
}

TEST_F(SerialSend, ReadEndsAtOnceWithWhatItAskedFor)
{
    Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    const Clock::time_point start = Clock::now();
    const Exchange exchange = Send();
    EXPECT_EQ(exchange.answer, TestBlock());
    EXPECT_LT(Since(start), AtOnce) << "a full answer waited for the time-out";
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// However the answer trickles in, a read ends 100 ms after it started.
TEST_F(SerialSend, ReadEndsAtItsOwnTimeOutHoweverTheBytesTrickle)
{
    Testbed::EmulatedChip &module = Plug();
    Testbed::ModuleAnswer trickle;
    trickle.gap = 50ms; // a byte every 50 ms: 1.6 s for the block
    module.SetAnswer(trickle);
    // The write's time-out far from the read's, so that a read that takes
    // the wrong one shows.
    ASSERT_EQ(OpenAsTheWindowDoes(100, 3000), Status::Ok) << Reasons();
    const std::string block = TestBlock();
    PutTestBlock();
    ASSERT_EQ(WriteFTDeviceBuffer(BlockSize), BlockSize);
    // However slow the guest, the read starts with a byte there to count.
    ASSERT_TRUE(module.WaitForPortInput(1)) << "the answer never started";

    const Clock::time_point start = Clock::now();
    const std::uint32_t received = ReadFTDeviceBuffer(BlockSize);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_GE(took, 95ms);
    // Loose for a stalled guest: a time-out started again with each byte, or
    // the write's, goes on to the whole block at 1.6 s.
    EXPECT_LT(took, 1000ms) << "the read time-out is 100 ms, the write time-out 3 s";
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, BlockSize) << "the read went on past its time-out";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ReceiveBuffer), received),
              block.substr(0, received));
    EXPECT_EQ(LastIOStatus, Status::Ok);
    EXPECT_TRUE(reports.empty()) << Reasons();
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// A write the chip does not take ends at its own time-out, and counts what
// went out: those bytes, and no others, reach the module.
TEST_F(SerialSend, WriteEndsAtItsOwnTimeOutAndCountsWhatWentOut)
{
    Testbed::EmulatedChip &module = Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(100, 300), Status::Ok) << Reasons();
    module.SetAnswer(Testbed::ModuleAnswer::Silent());
    module.HoldTransmit(true);
    // The chip takes bytes again once the write is back; a write that
    // ignores its time-out would wait for ever, so at the latest after 5 s.
    std::promise<void> writeBack;
    std::thread watchdog([&module, back = writeBack.get_future()] {
        back.wait_for(5s);
        module.HoldTransmit(false);
    });
    for (std::uint32_t i = 0; i < BufferSize; ++i)
        SendBuffer[i] = static_cast<std::uint8_t>('A' + i % 26);

    const Clock::time_point start = Clock::now();
    const std::uint32_t written = WriteFTDeviceBuffer(BufferSize);
    const std::chrono::milliseconds took = Since(start);
    writeBack.set_value();
    watchdog.join();
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2000ms) << "the write time-out is 300 ms, the read time-out 100 ms";
    EXPECT_LT(written, BufferSize) << "the write counted bytes that never went out";
    EXPECT_EQ(LastIOStatus, Status::Ok);
    EXPECT_TRUE(reports.empty()) << Reasons();

    // Once the chip takes bytes again, exactly the counted ones arrive: what
    // the kernel holds goes out, and the chip's line to the module runs dry.
    ASSERT_TRUE(module.WaitUntilTheModuleHasAll()) << "the bytes the kernel took never went out";
    EXPECT_EQ(module.Received().size(), written);
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

TEST_F(SerialSend, WriteThatGoesOutCountsAll)
{
    Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    const Exchange exchange = Send();
    EXPECT_EQ(exchange.written, BlockSize);
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// Unplugged while a Send waits for its answer: the read fails at once with
// its reason, without spinning; the write after it too; Close works; and
// once the module is back, so do Open and Send.
TEST_F(SerialSend, UnplugDuringTheReadIsReportedAtOnce)
{
    Testbed::EmulatedChip &module = Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    Testbed::ModuleAnswer vanish = Testbed::ModuleAnswer::Silent();
    vanish.unplugAfter = 1s;
    module.SetAnswer(vanish);
    PutTestBlock();
    ASSERT_EQ(WriteFTDeviceBuffer(BlockSize), BlockSize);

    const Clock::time_point start = Clock::now();
    const auto cpuBefore = ThreadCpuClock::Now();
    EXPECT_EQ(ReadFTDeviceBuffer(BlockSize), 0u);
    const auto cpu =
        std::chrono::duration_cast<std::chrono::microseconds>(ThreadCpuClock::Now() - cpuBefore);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_LT(took, AtOnce) << "the read went on to its time-out after the unplug";
    // A read that spun until the unplug would burn most of that second. One
    // that waits makes a few system calls, which a starved guest stretches
    // (to 60 ms under a heavy load) but far short of this.
    EXPECT_LT(cpu, 300ms) << "the read spun while it waited";
    EXPECT_EQ(LastIOStatus, Status::IoError);
    ASSERT_EQ(reports.size(), 1u) << Reasons();
    EXPECT_EQ(reports[0].text, "FT_Read - General IO Error...");
    EXPECT_FALSE(reports[0].reason.empty());

    const Clock::time_point writeStart = Clock::now();
    EXPECT_EQ(WriteFTDeviceBuffer(BlockSize), 0u);
    EXPECT_LT(Since(writeStart), AtOnce);
    ASSERT_EQ(reports.size(), 2u) << Reasons();
    EXPECT_EQ(reports[1].text, "FT_Write - General IO Error...");
    EXPECT_FALSE(reports[1].reason.empty());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    EXPECT_EQ(reports.size(), 2u) << Reasons();

    module.SetAnswer({});
    module.PlugIn();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    EXPECT_EQ(Send().answer, TestBlock());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
    EXPECT_EQ(reports.size(), 2u) << Reasons();
}

TEST_F(SerialSend, UnplugBeforeTheWriteIsReportedAtOnce)
{
    Testbed::EmulatedChip &module = Plug();
    ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
    module.Unplug();
    const Clock::time_point start = Clock::now();
    PutTestBlock();
    EXPECT_EQ(WriteFTDeviceBuffer(BlockSize), 0u);
    EXPECT_LT(Since(start), AtOnce);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].text, "FT_Write - General IO Error...");
    EXPECT_FALSE(reports[0].reason.empty());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

} // namespace
