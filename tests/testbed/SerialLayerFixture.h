#pragma once
// What the in-guest tests of the device access layer on the serial-port
// driver share: emulated modules plugged in for one test, the window's own
// Open and Send sequences, and every failed call recorded through the
// layer's error reporter.

#include "DeviceAccess.h"
#include "EmulatedChip.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SerialLayerTesting {

inline const std::string ModuleName = "uniwersalny modul usb";
inline constexpr std::uint32_t BlockSize = 32;
// Time-outs for the exchanges whose answer is sure to come: a slow guest
// never loses that answer to the clock, and a full answer never waits for
// them. Only the tests of the time-outs themselves choose short ones.
inline constexpr std::uint32_t GenerousTimeoutMs = 10000;

using Ft232rDescriptors::Module;
using Ft232rDescriptors::OtherVendorsAdapter;
// The window's test block, and the same put into the layer's send buffer.
std::string TestBlock();
void PutTestBlock();

class SerialLayer : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in a new emulated chip that stays until the test ends.
    Testbed::EmulatedChip &Plug(const Ft232rDescriptors::Identity &identity = Module());
    // The window's Open: the module by its description, then 8N1, no
    // handshake, these time-outs and divisor 12 (250,000 baud).
    DeviceStatus OpenAsTheWindowDoes(std::uint32_t readTimeoutMs = GenerousTimeoutMs,
                                     std::uint32_t writeTimeoutMs = GenerousTimeoutMs);
    struct Exchange {
        std::uint32_t written = 0;
        std::uint32_t received = 0;
        std::string answer; // the bytes this read brought in
    };
    // The window's Send: the 32-byte test block out, up to 32 bytes back.
    Exchange Send();
    std::string Reasons() const;
    // Closes the module if a test step left it open, before its chip goes.
    void CloseIfOpen();

    std::vector<DeviceAccess::ErrorReport> reports;
    std::vector<std::unique_ptr<Testbed::EmulatedChip>> chips;

private:
    DeviceAccess::ErrorReporter previousReporter_;
};

} // namespace SerialLayerTesting
