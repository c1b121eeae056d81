#pragma once
// What the serial-port driver's tests against fake USB serial adapters
// (umockdev) share: the driver's table, its calls as the window makes them,
// and the line settings that a program which had the port before would
// notice changed.

#include "DriverApi.h"
#include "MockSerialBus.h"
#include "ModuleSetup.h"
#include "SerialPortDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace SerialPortTesting {

inline const DriverTable &driver = SerialPortDriver::Driver();
// &DriverTable::descriptionOf, &DriverTable::serialNumberOf or
// &DriverTable::portNameOf.
using ListingEntry = DeviceStatus (*DriverTable::*)(std::uint32_t, char *);
inline constexpr const char *ModuleDescription = "uniwersalny modul usb";
// How long a test waits for what is sure to come, on however busy a machine:
// only a failure waits it out.
inline constexpr std::chrono::seconds ComesWithin{10};
// Time-outs for exchanges whose answer is sure to come, which a busy machine
// cannot run out and a full answer never waits for.
inline constexpr std::uint32_t GenerousTimeoutMs = 10000;
using ModuleSetup::TestBlock;

// The driver's reason for the call that just failed; empty for none.
std::string Reason();
double MillisecondsSince(std::chrono::steady_clock::time_point start);
double ThreadCpuMilliseconds();

// The settings a program that had the port before us would notice changed.
void ExpectSameLine(const MockSerial::LineSettings &got, const MockSerial::LineSettings &expected);
// A line as a terminal program leaves it: cooked, echoing, at 9600 baud.
MockSerial::LineSettings CookedLine(MockSerial::LineSettings line);

// Fails every test outside umockdev's preload; closes what a test opened.
class SerialPortDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    DriverHandle Open(const char *description = ModuleDescription);
    // Whatever it returns; a handle it opens is closed at the end all the
    // same, so the port never outlives the bus it lives on.
    DeviceStatus TryOpen(const char *text, OpenBy by = OpenBy::Description);
    void Close(DriverHandle handle);
    // The settings the window makes after opening.
    static void Configure(DriverHandle handle);
    static std::uint32_t Count();
    static DeviceStatus ListName(std::uint32_t index, ListingEntry which, std::string &name);
    static std::uint32_t Write(DriverHandle handle, std::vector<std::uint8_t> bytes,
                               DeviceStatus expected = Status::Ok);

    MockSerial::MockSerialBus bus;
    std::vector<DriverHandle> opened;
};

} // namespace SerialPortTesting
