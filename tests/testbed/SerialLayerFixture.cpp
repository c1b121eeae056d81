/*
 * Gives each test a freshly reset device layer on the serial-port driver, and collects the layer's
 * error reports in a list the test can check. Plug adds emulated chips, the Open and Send helpers
 * go through ModuleSetup and the layer's global buffers, and TearDown undoes it all.
 */
#include "SerialLayerFixture.h"

#include "ModuleSetup.h"
#include "SerialPortDriver.h"

#include <algorithm>
#include <cstring>

namespace SerialLayerTesting {

using namespace DeviceAccess;

std::string TestBlock()
{
    const std::vector<std::uint8_t> block = ModuleSetup::TestBlock();
    return {block.begin(), block.end()};
}

void SerialLayer::SetUp()
{
    ResetState();
    UseDriver(&SerialPortDriver::Driver());
    // The reporter captures this, so TearDown must put the previous one back before the fixture is
    // destroyed.
    previousReporter_ =
        SetErrorReporter([this](const ErrorReport &report) { reports.push_back(report); });
}

void SerialLayer::CloseIfOpen()
{
    if (DeviceHandle != nullptr)
        CurrentDriver()->close(DeviceHandle);
    // Cleared so that a second call, such as the one in TearDown, does not close the same handle
    // twice.
    DeviceHandle = nullptr;
}

void SerialLayer::TearDown()
{
    CloseIfOpen();
    SetErrorReporter(previousReporter_);
    ResetState();
}

Testbed::EmulatedChip &SerialLayer::Plug(const Ft232rDescriptors::Identity &identity)
{
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    chips.push_back(std::make_unique<Testbed::EmulatedChip>(identity));
    chips.back()->PlugIn();
    return *chips.back();
}

DeviceStatus SerialLayer::OpenAsTheWindowDoes(std::uint32_t readTimeoutMs,
                                              std::uint32_t writeTimeoutMs)
{
    return ModuleSetup::OpenAndSetUp(ModuleName, readTimeoutMs, writeTimeoutMs);
}

void PutTestBlock() { ModuleSetup::FillTestBlock(); }

SerialLayer::Exchange SerialLayer::Send()
{
    PutTestBlock();
    // Zeroed so that an earlier answer cannot pass for this one.
    std::memset(ReceiveBuffer, 0, BlockSize);
    Exchange exchange;
    exchange.written = WriteFTDeviceBuffer(BlockSize);
    exchange.received = ReadFTDeviceBuffer(BlockSize);
    exchange.answer.assign(reinterpret_cast<const char *>(ReceiveBuffer), exchange.received);
    return exchange;
}

std::string SerialLayer::Reasons() const
{
    std::string all;
    for (const ErrorReport &report : reports)
        all += report.text + " [" + report.reason + "]\n";
    return all;
}

} // namespace SerialLayerTesting
