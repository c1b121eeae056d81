/*
 * Prepares a test run: fills the start of the layer's send buffer with the fixed pattern, and
 * opens a module and applies its link settings in that order.
 */
#include "ModuleSetup.h"

#include "DeviceAccess.h"

#include <algorithm>

namespace ModuleSetup {

std::vector<std::uint8_t> TestBlock()
{
    std::vector<std::uint8_t> block(TestBlockSize);
    for (std::uint32_t i = 0; i < TestBlockSize; ++i)
        block[i] = static_cast<std::uint8_t>(0x30 + i);
    return block;
}

void FillTestBlock()
{
    const std::vector<std::uint8_t> block = TestBlock();
    std::copy(block.begin(), block.end(), DeviceAccess::SendBuffer);
}

void SetUpLink(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs)
{
    using namespace DeviceAccess;
    // The next two calls take no arguments, so these shared fields have to hold the wanted values
    // before they run.
    WordLength = LinkCodes::Bits8;
    StopBits = LinkCodes::StopBits1;
    Parity = LinkCodes::ParityNone;
    FlowControl = LinkCodes::FlowNone;
    SetFTDataCharacteristics();
    SetFTFlowControl();
    SetFTTimeouts(readTimeoutMs, writeTimeoutMs);
    SetFTDivisor(BaudDivisor);
}

DeviceStatus OpenAndSetUp(const std::string &description, std::uint32_t readTimeoutMs,
                          std::uint32_t writeTimeoutMs)
{
    const DeviceStatus status = DeviceAccess::Open_USB_Device_By_Device_Description(description);
    // Only the open's status decides; a failed setting does not reach the caller.
    if (status == Status::Ok)
        SetUpLink(readTimeoutMs, writeTimeoutMs);
    return status;
}

} // namespace ModuleSetup
