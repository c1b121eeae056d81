// The serial-port driver's line settings, read back from the module's end of
// fake USB serial adapters (umockdev): the window's 8N1 at 250,000 baud
// without flow control from any starting line, each flow control, and the
// codes the port cannot do.

#include "SerialPortFixture.h"

#include <linux/serial.h>
#include <termios.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using MockSerial::MockModule;
using namespace SerialPortTesting;

namespace {

// Sets line settings through the driver and reads them back from the fake module's end, so the
// checks see what reached the tty and not just what the driver returned. The parameterised test
// adds the flags of a StartingLine to the line before the open and expects the same raw line from
// each start. The other tests call one setter at a time on an open port, and check that refused
// codes leave the flags they compare as they were.
struct StartingLine {
    const char *name;
    std::uint32_t iflag, oflag, cflag, lflag;
};

// googletest finds this by the argument's type, so it has to stay in the same namespace as
// StartingLine; without it a failure would show the parameter as raw bytes.
void PrintTo(const StartingLine &line, std::ostream *out) { *out << line.name; }

class LineSettingsTest : public SerialPortDriverTest,
                         public ::testing::WithParamInterface<StartingLine> {};

TEST_P(LineSettingsTest, WindowsSettingsGiveARaw8N1LineAt250000BaudWithoutFlowControl)
{
    MockModule &module = bus.AddAdapter();
    MockSerial::LineSettings start = module.Line();
    start.iflag |= GetParam().iflag;
    start.oflag |= GetParam().oflag;
    start.cflag |= GetParam().cflag;
    start.lflag |= GetParam().lflag;
    module.SetLine(start);
    // Makes sure the pty kept the control flags: had it dropped CRTSCTS or CSTOPB, the checks
    // below would pass with nothing for the driver to clear.
    ASSERT_EQ(module.Line().cflag & GetParam().cflag, GetParam().cflag);

    Configure(Open());

    // Read while the port is still open, because Close puts the earlier settings back.
    const MockSerial::LineSettings line = module.Line();
    EXPECT_EQ(line.cflag & CSIZE, static_cast<std::uint32_t>(CS8));
    EXPECT_EQ(line.cflag & PARENB, 0u) << "parity";
    EXPECT_EQ(line.cflag & CSTOPB, 0u) << "two stop bits";
    EXPECT_EQ(line.cflag & CRTSCTS, 0u) << "RTS/CTS still on";
    EXPECT_EQ(line.iflag & (IXON | IXOFF), 0u) << "XON/XOFF still on";
    EXPECT_EQ(line.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(line.oflag & OPOST, 0u) << "output processed";
    EXPECT_EQ(line.iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u) << "input translated";
    // termios has no B constant for 250000 (its neighbours are 230400 and 460800), so the rate can
    // only be set as a custom speed.
    EXPECT_TRUE(line.customSpeed);
    EXPECT_EQ(line.outputSpeed, 250000u);
    EXPECT_EQ(line.inputSpeed, 250000u);
    EXPECT_EQ(line.cc[VSTART], 0x11);
    EXPECT_EQ(line.cc[VSTOP], 0x13);
}

INSTANTIATE_TEST_SUITE_P(StartingFrom, LineSettingsTest,
                         ::testing::Values(StartingLine{"Plain", 0, 0, 0, 0},
                                           StartingLine{"RtsCtsOn", 0, 0, CRTSCTS, 0},
                                           StartingLine{"XonXoffAndCooked", IXON | IXOFF | ICRNL,
                                                        OPOST, CSTOPB, ICANON | ECHO | ISIG}),
                         [](const ::testing::TestParamInfo<StartingLine> &info) {
                             // This becomes part of the test's name, so each row's name must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(SerialPortDriverTest, EachFlowControlSetsItsOwnBitsAndNoneClearsThemAll)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    const struct {
        std::uint16_t code;
        std::uint32_t cflag, iflag;
    } modes[] = {
        {0x0100, CRTSCTS, 0},
        {0x0400, 0, IXON | IXOFF},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(testing::Message() << "flow control " << std::hex << mode.code);
        ASSERT_EQ(driver.setFlowControl(handle, mode.code, 0x21, 0x23), Status::Ok) << Reason();
        MockSerial::LineSettings line = module.Line();
        EXPECT_EQ(line.cflag & CRTSCTS, mode.cflag);
        EXPECT_EQ(line.iflag & (IXON | IXOFF), mode.iflag);
        // 0x21 and 0x23 differ from the 0x11 and 0x13 used elsewhere, so a driver that ignored its
        // arguments would show. They are expected in both modes, even where XON/XOFF is off.
        EXPECT_EQ(line.cc[VSTART], 0x21);
        EXPECT_EQ(line.cc[VSTOP], 0x23);

        ASSERT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::Ok) << Reason();
        line = module.Line();
        EXPECT_EQ(line.cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.iflag & (IXON | IXOFF), 0u);
    }
}

TEST_F(SerialPortDriverTest, FlowControlThePortCannotDoIsAnInvalidParameter)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    const MockSerial::LineSettings before = module.Line();
    // The kernel's tty has no DTR/DSR handshake.
    EXPECT_EQ(driver.setFlowControl(handle, 0x0200, 0x11, 0x13), Status::InvalidParameter);
    EXPECT_NE(Reason(), "");
    // 0x0300 contains the bit of 0x0100, which the port can do; the code must be refused whole,
    // without turning CRTSCTS on.
    EXPECT_EQ(driver.setFlowControl(handle, 0x0300, 0x11, 0x13), Status::InvalidParameter);
    EXPECT_EQ(module.Line().cflag, before.cflag);
    EXPECT_EQ(module.Line().iflag, before.iflag);
}

TEST_F(SerialPortDriverTest, DataCharacteristicsReachThePortAndBadCodesDoNot)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    // A pty keeps 8 bits and no parity whatever it is told, so only the stop
    // bits show here; the mapping of the other codes is checked above.
    ASSERT_EQ(driver.setDataCharacteristics(handle, 8, 2, 0), Status::Ok) << Reason();
    EXPECT_EQ(module.Line().cflag & CSTOPB, static_cast<std::uint32_t>(CSTOPB));
    ASSERT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::Ok) << Reason();
    EXPECT_EQ(module.Line().cflag & (CSTOPB | CSIZE | PARENB), static_cast<std::uint32_t>(CS8));

    const std::uint32_t before = module.Line().cflag;
    // Each call has one bad code among good ones, so each argument's check is tried by itself. The
    // stop code is not a count of bits: 0 gives one stop bit, 2 gives two, and 1 is refused.
    EXPECT_EQ(driver.setDataCharacteristics(handle, 9, 0, 0), Status::InvalidParameter);
    EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 1, 0), Status::InvalidParameter);
    EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 5), Status::InvalidParameter);
    EXPECT_EQ(module.Line().cflag, before);
}

TEST_F(SerialPortDriverTest, DivisorSetsTheSpeedItGives)
{
    MockModule &module = bus.AddAdapter();
    const DriverHandle handle = Open();
    // The speed is 3,000,000 over the divisor: 3,000,000 / 12 = 250,000, and 3,000,000 / 312.5 =
    // 9600, where 0x4000 adds the half to 312. Divisor 0 cannot be divided by and stands for the
    // full 3,000,000. The last row repeats the first to show that the speed also comes down again.
    const struct {
        std::uint16_t divisor;
        std::uint32_t baud;
    } cases[] = {{12, 250000}, {0x4000 | 312, 9600}, {0, 3000000}, {12, 250000}};
    for (const auto &c : cases) {
        ASSERT_EQ(driver.setDivisor(handle, c.divisor), Status::Ok) << Reason();
        EXPECT_EQ(module.Line().outputSpeed, c.baud) << "divisor " << c.divisor;
    }
}

} // namespace
