/*
 * Opens, configures and lists through the driver's table for the tests, and compares line settings
 * field by field. Handles that open successfully go into one list, from which Close removes them
 * and TearDown closes the rest. The calls that return a value start from a filler the driver must
 * overwrite, so an Ok without a result is noticed.
 */
#include "SerialPortFixture.h"

#include "ThreadCpuClock.h"

#include <termios.h>

#include <algorithm>
#include <cstring>

namespace SerialPortTesting {

std::string Reason()
{
    // A std::string must not be built from a null pointer, so no reason becomes an empty text.
    const char *reason = driver.lastFailureReason();
    return reason != nullptr ? reason : "";
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double ThreadCpuMilliseconds()
{
    return std::chrono::duration<double, std::milli>(ThreadCpuClock::Now()).count();
}

void ExpectSameLine(const MockSerial::LineSettings &got, const MockSerial::LineSettings &expected)
{
    EXPECT_EQ(got.iflag, expected.iflag);
    EXPECT_EQ(got.oflag, expected.oflag);
    EXPECT_EQ(got.cflag, expected.cflag);
    EXPECT_EQ(got.lflag, expected.lflag);
    EXPECT_EQ(got.inputSpeed, expected.inputSpeed);
    EXPECT_EQ(got.outputSpeed, expected.outputSpeed);
    // Compared as vectors, so that all control characters are checked and a failure prints them.
    EXPECT_EQ(std::vector<std::uint8_t>(got.cc, got.cc + sizeof got.cc),
              std::vector<std::uint8_t>(expected.cc, expected.cc + sizeof expected.cc));
}

MockSerial::LineSettings CookedLine(MockSerial::LineSettings line)
{
    line.iflag |= ICRNL | IXON;
    line.oflag |= OPOST;
    line.lflag |= ICANON | ECHO | ISIG;
    // The speed is a code spread over several bits, so the old one is cleared first; B9600 merely
    // added to it could form another speed.
    line.cflag = (line.cflag & ~static_cast<std::uint32_t>(CBAUD)) | B9600;
    line.inputSpeed = line.outputSpeed = 9600;
    return line;
}

void SerialPortDriverTest::SetUp()
{
    ASSERT_TRUE(bus.InMockEnvironment())
        << "not inside the umockdev preload: run under umockdev-wrapper or with "
           "LD_PRELOAD=libumockdev-preload.so.0, or the test sees the real machine";
}

void SerialPortDriverTest::TearDown()
{
    // Runs before the fixture's members are destroyed, so the ports are closed while the bus still
    // exists.
    for (DriverHandle handle : opened)
        driver.close(handle);
}

DriverHandle SerialPortDriverTest::Open(const char *description)
{
    DriverHandle handle = nullptr;
    const DeviceStatus status = driver.open(OpenBy::Description, description, &handle);
    EXPECT_EQ(status, Status::Ok) << Reason();
    // Only a handle that was really opened is recorded; after a failure the test goes on with
    // whatever the driver left, null by default.
    if (status == Status::Ok)
        opened.push_back(handle);
    return handle;
}

DeviceStatus SerialPortDriverTest::TryOpen(const char *text, OpenBy by)
{
    DriverHandle handle = nullptr;
    const DeviceStatus status = driver.open(by, text, &handle);
    if (status == Status::Ok)
        opened.push_back(handle);
    return status;
}

void SerialPortDriverTest::Close(DriverHandle handle)
{
    EXPECT_EQ(driver.close(handle), Status::Ok);
    // Taken off the list whatever the close returned, so that TearDown does not close it again.
    opened.erase(std::remove(opened.begin(), opened.end(), handle), opened.end());
}

void SerialPortDriverTest::Configure(DriverHandle handle)
{
    EXPECT_EQ(driver.setDataCharacteristics(handle, 8, 0, 0), Status::Ok) << Reason();
    EXPECT_EQ(driver.setFlowControl(handle, 0, 0x11, 0x13), Status::Ok) << Reason();
    EXPECT_EQ(driver.setTimeouts(handle, 100, 100), Status::Ok);
    // Divisor 12 is 3,000,000 / 12 = 250,000 baud.
    EXPECT_EQ(driver.setDivisor(handle, 12), Status::Ok) << Reason();
}

std::uint32_t SerialPortDriverTest::Count()
{
    std::uint32_t count = 12345;
    EXPECT_EQ(driver.countDevices(&count), Status::Ok);
    return count;
}

DeviceStatus SerialPortDriverTest::ListName(std::uint32_t index, ListingEntry which,
                                            std::string &name)
{
    char area[NameAreaSize];
    // No zero is in the area beforehand, so the name's end can only be one the driver wrote. On
    // failure the caller's name stays as it was.
    std::memset(area, 0x7e, sizeof(area));
    const DeviceStatus status = (driver.*which)(index, area);
    if (status == Status::Ok)
        name.assign(area, strnlen(area, sizeof(area)));
    return status;
}

std::uint32_t SerialPortDriverTest::Write(DriverHandle handle, std::vector<std::uint8_t> bytes,
                                          DeviceStatus expected)
{
    // Differs from the block sizes used, so a count the driver never set does not pass for a full
    // write.
    std::uint32_t written = 999;
    EXPECT_EQ(driver.write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                           &written),
              expected)
        << Reason();
    return written;
}

} // namespace SerialPortTesting
