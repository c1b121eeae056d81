// Send on the device access layer and the serial-port driver, in the
// test-bed guest: the answer is only what came after the block went out,
// reads and writes end at their own time-outs, and an unplug mid-exchange is
// reported at once without burning CPU.

#include "SerialLayerFixture.h"
#include "ThreadCpuClock.h"

#include <chrono>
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
        if (earlier == Earlier::GreetingOnOpen)
            module.SetGreeting({'S', 'T', 'A', 'L', 'E'});
        ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
        switch (earlier) {
        case Earlier::GreetingOnOpen:
            break;
        case Earlier::AfterOpen:
            module.ModuleSends({'E', 'A', 'R', 'L', 'Y'});
            break;
        case Earlier::BeforeTheLastClose:
            module.ModuleSends({'B', 'E', 'F', 'O', 'R', 'E'});
            std::this_thread::sleep_for(50ms);
            ASSERT_EQ(CloseFTDevice(), Status::Ok);
            ASSERT_EQ(OpenAsTheWindowDoes(), Status::Ok) << Reasons();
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
        std::this_thread::sleep_for(80ms); // the earlier bytes are in by now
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
    ASSERT_EQ(OpenAsTheWindowDoes(100, 300), Status::Ok) << Reasons();
    Send(); // the first exchange after Open may meet the chip's timer mid-way
    const Clock::time_point start = Clock::now();
    const Exchange exchange = Send();
    EXPECT_EQ(exchange.answer, TestBlock());
    EXPECT_LT(Since(start), 80ms) << "a full answer waited for the time-out";
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

// However the answer trickles in, a read ends 100 ms after it started.
TEST_F(SerialSend, ReadEndsAtItsOwnTimeOutHoweverTheBytesTrickle)
{
    Testbed::EmulatedChip &module = Plug();
    Testbed::ModuleAnswer trickle;
    trickle.gap = 20ms; // a byte every 20 ms: 640 ms for the block
    module.SetAnswer(trickle);
    ASSERT_EQ(OpenAsTheWindowDoes(100, 300), Status::Ok) << Reasons();
    const std::string block = TestBlock();
    PutTestBlock();
    ASSERT_EQ(WriteFTDeviceBuffer(BlockSize), BlockSize);

    const Clock::time_point start = Clock::now();
    const std::uint32_t received = ReadFTDeviceBuffer(BlockSize);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_GE(took, 95ms);
    EXPECT_LT(took, 250ms) << "the read time-out is 100 ms, the write time-out 300 ms";
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, 10u);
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
    // A write that ignores its time-out would wait for ever: let go after 3 s.
    std::thread watchdog([&module] {
        std::this_thread::sleep_for(3s);
        module.HoldTransmit(false);
    });
    for (std::uint32_t i = 0; i < BufferSize; ++i)
        SendBuffer[i] = static_cast<std::uint8_t>('A' + i % 26);

    const Clock::time_point start = Clock::now();
    const std::uint32_t written = WriteFTDeviceBuffer(BufferSize);
    const std::chrono::milliseconds took = Since(start);
    watchdog.join();
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1000ms) << "the write time-out is 300 ms, the read time-out 100 ms";
    EXPECT_LT(written, BufferSize) << "the write counted bytes that never went out";
    EXPECT_EQ(LastIOStatus, Status::Ok);
    EXPECT_TRUE(reports.empty()) << Reasons();

    // Once the chip takes bytes again, exactly the counted ones arrive.
    std::size_t arrived = 0;
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = module.Received().size();
        quiet = now == arrived ? quiet + 1 : 0;
        arrived = now;
    }
    EXPECT_EQ(arrived, written);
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
    ASSERT_EQ(OpenAsTheWindowDoes(1000, 1000), Status::Ok) << Reasons();
    Testbed::ModuleAnswer vanish = Testbed::ModuleAnswer::Silent();
    vanish.unplugAfter = 200ms;
    module.SetAnswer(vanish);
    PutTestBlock();
    ASSERT_EQ(WriteFTDeviceBuffer(BlockSize), BlockSize);

    const Clock::time_point start = Clock::now();
    const auto cpuBefore = ThreadCpuClock::Now();
    EXPECT_EQ(ReadFTDeviceBuffer(BlockSize), 0u);
    const auto cpu =
        std::chrono::duration_cast<std::chrono::microseconds>(ThreadCpuClock::Now() - cpuBefore);
    const std::chrono::milliseconds took = Since(start);
    EXPECT_LT(took, 700ms) << "the read went on to its 1 s time-out after the unplug";
    EXPECT_LT(cpu, 50ms) << "the read spun while it waited";
    EXPECT_EQ(LastIOStatus, Status::IoError);
    ASSERT_EQ(reports.size(), 1u) << Reasons();
    EXPECT_EQ(reports[0].text, "FT_Read - General IO Error...");
    EXPECT_FALSE(reports[0].reason.empty());

    const Clock::time_point writeStart = Clock::now();
    EXPECT_EQ(WriteFTDeviceBuffer(BlockSize), 0u);
    EXPECT_LT(Since(writeStart), 200ms);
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
    EXPECT_LT(Since(start), 200ms);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].text, "FT_Write - General IO Error...");
    EXPECT_FALSE(reports[0].reason.empty());
    EXPECT_EQ(CloseFTDevice(), Status::Ok);
}

} // namespace
