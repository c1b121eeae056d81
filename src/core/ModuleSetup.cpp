#include "ModuleSetup.h"

#include "DeviceAccess.h"

namespace ModuleSetup {

void FillTestBlock()
{
    for (std::uint32_t i = 0; i < TestBlockSize; ++i)
        DeviceAccess::SendBuffer[i] = static_cast<std::uint8_t>(0x30 + i);
}

void SetUpLink(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs)
{
    using namespace DeviceAccess;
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
    if (status == Status::Ok)
        SetUpLink(readTimeoutMs, writeTimeoutMs);
    return status;
}

} // namespace ModuleSetup
