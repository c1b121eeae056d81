#include "DeviceAccess.h"

#include "SafeText.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

namespace DeviceAccess {

std::uint32_t DeviceCount = 0;
std::string DeviceString;
std::uint8_t SendBuffer[BufferSize] = {};
std::uint8_t ReceiveBuffer[BufferSize] = {};
std::uint8_t WordLength = 0;
std::uint8_t StopBits = 0;
std::uint8_t Parity = 0;
std::uint16_t FlowControl = 0;

DriverHandle DeviceHandle = nullptr;
char NameBuffer[NameAreaSize] = {};
DeviceStatus LastIOStatus = Status::Ok;
bool ErrorBoxesEnabled = true;
const std::uint8_t XonChar = 0x11;
const std::uint8_t XoffChar = 0x13;

namespace {

const DriverTable *driver = nullptr;
ErrorReporter reporter; // empty: standard error

// Calls one entry of the driver table, or reports that the driver lacks it.
template <typename Entry, typename... Args>
DeviceStatus CallDriver(Entry DriverTable::*entry, Args... args)
{
    if (driver == nullptr || driver->*entry == nullptr)
        return Status::NotSupported;
    return (driver->*entry)(args...);
}

std::string FailureReason()
{
    if (driver == nullptr || driver->lastFailureReason == nullptr)
        return {};
    const char *reason = driver->lastFailureReason();
    return reason != nullptr ? std::string(reason) : std::string();
}

using NameEntry = DeviceStatus (*DriverTable::*)(std::uint32_t, char *);

DeviceStatus ListName(NameEntry entry, std::uint32_t index, const char *label)
{
    // NameBuffer has room for the longest name any driver writes; taking the
    // name out stops at MaxNameLength even if the driver left no zero.
    const DeviceStatus status = CallDriver(entry, index, static_cast<char *>(NameBuffer));
    if (status == Status::Ok)
        DeviceString = NameBufferToString();
    ReportFTError(label, status);
    return status;
}

DeviceStatus Report(const char *label, DeviceStatus status)
{
    ReportFTError(label, status);
    return status;
}

using TransferEntry = DeviceStatus (*DriverTable::*)(DriverHandle, void *, std::uint32_t,
                                                     std::uint32_t *);

std::uint32_t Transfer(TransferEntry entry, std::uint8_t *buffer, std::uint32_t count,
                       const char *label)
{
    count = std::min(count, BufferSize);
    std::uint32_t moved = 0;
    LastIOStatus = CallDriver(entry, DeviceHandle, static_cast<void *>(buffer), count, &moved);
    ReportFTError(label, LastIOStatus);
    // A driver that claims more than it was asked for cannot have put those
    // bytes into our buffer; never let the caller read past what was asked.
    return std::min(moved, count);
}

} // namespace

DeviceStatus GetFTDeviceCount()
{
    return Report("GetFTDeviceCount", CallDriver(&DriverTable::countDevices, &DeviceCount));
}

DeviceStatus GetFTDeviceDescription(std::uint32_t index)
{
    return ListName(&DriverTable::descriptionOf, index, "GetFTDeviceDescription");
}

DeviceStatus GetFTDeviceSerialNo(std::uint32_t index)
{
    return ListName(&DriverTable::serialNumberOf, index, "GetFTDeviceSerialNo");
}

namespace {

// A name no window shows: the whole area, not cut at MaxNameLength.
std::string NameWithoutBox(NameEntry entry, std::uint32_t index)
{
    char area[NameAreaSize] = {};
    if (CallDriver(entry, index, static_cast<char *>(area)) != Status::Ok)
        return {};
    return {area, ::strnlen(area, NameAreaSize - 1)};
}

DeviceStatus OpenModule(OpenBy by, const std::string &name, const char *label)
{
    StringToNameBuffer(name);
    return Report(label, CallDriver(&DriverTable::open, by, static_cast<const char *>(NameBuffer),
                                    &DeviceHandle));
}

} // namespace

std::string DevicePortName(std::uint32_t index)
{
    return NameWithoutBox(&DriverTable::portNameOf, index);
}

std::string DeviceLocation(std::uint32_t index)
{
    return NameWithoutBox(&DriverTable::locationOf, index);
}

bool DriverTellsLocations() { return driver != nullptr && driver->locationOf != nullptr; }

DeviceStatus Open_USB_Device_By_Device_Description(const std::string &description)
{
    return OpenModule(OpenBy::Description, description, "Open_USB_Device_By_Device_Description");
}

DeviceStatus Open_USB_Device_By_Serial_Number(const std::string &serialNumber)
{
    return OpenModule(OpenBy::SerialNumber, serialNumber, "Open_USB_Device_By_Serial_Number");
}

DeviceStatus Open_USB_Device_By_Location(const std::string &location)
{
    return OpenModule(OpenBy::Location, location, "Open_USB_Device_By_Location");
}

DeviceStatus CloseFTDevice()
{
    return Report("FT_Close", CallDriver(&DriverTable::close, DeviceHandle));
}

DeviceStatus SetFTDataCharacteristics()
{
    return Report("FT_SetDataCharacteristics",
                  CallDriver(&DriverTable::setDataCharacteristics, DeviceHandle, WordLength,
                             StopBits, Parity));
}

DeviceStatus SetFTFlowControl()
{
    return Report("FT_SetFlowControl", CallDriver(&DriverTable::setFlowControl, DeviceHandle,
                                                  FlowControl, XonChar, XoffChar));
}

DeviceStatus SetFTTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs)
{
    return Report("FT_SetTimeouts", CallDriver(&DriverTable::setTimeouts, DeviceHandle,
                                               readTimeoutMs, writeTimeoutMs));
}

DeviceStatus SetFTDivisor(std::uint16_t divisor)
{
    return Report("FT_SetDivisor", CallDriver(&DriverTable::setDivisor, DeviceHandle, divisor));
}

std::uint32_t WriteFTDeviceBuffer(std::uint32_t count)
{
    return Transfer(&DriverTable::write, SendBuffer, count, "FT_Write");
}

std::uint32_t ReadFTDeviceBuffer(std::uint32_t count)
{
    return Transfer(&DriverTable::read, ReceiveBuffer, count, "FT_Read");
}

std::string ErrorText(const std::string &label, DeviceStatus status)
{
    switch (status) {
    case Status::InvalidHandle:
        return label + " - Invalid Handle...";
    case Status::DeviceNotFound:
        return label + " - Device Not Found....";
    case Status::DeviceNotOpened:
        return label + " - Device Not Opened...";
    case Status::IoError:
        return label + " - General IO Error...";
    case Status::InsufficientResources:
        return label + " - Insufficient Resources...";
    case Status::InvalidParameter:
        return label + " - Invalid Parameter ...";
    case Status::NotSupported:
        // The driver lacks the call, or its library is not there; the
        // driver's reason under it says which, in words.
        return label + " - Not Supported...";
    default:
        // A box with no text tells the user nothing; name the call and the code.
        return label + " - Unknown Error (status " + std::to_string(status) + ")...";
    }
}

void ReportFTError(const std::string &label, DeviceStatus status)
{
    if (!ErrorBoxesEnabled || status == Status::Ok)
        return;
    // The reason belongs to the call that just failed: fetch it before
    // anything else can talk to the driver.
    const ErrorReport failure{ErrorText(label, status), FailureReason()};
    if (reporter) {
        reporter(failure);
        return;
    }
    // Nobody said where failures go: never a box (the layer knows no window,
    // and a caller without one would wait on it for ever), never silence.
    std::cerr << failure.text << '\n';
    if (!failure.reason.empty())
        std::cerr << SafeText::LocalForTerminal(failure.reason) << '\n';
    std::cerr.flush();
}

void StringToNameBuffer(const std::string &text)
{
    NameBuffer[0] = '\0';
    const std::size_t n = std::min<std::size_t>(text.size(), MaxNameLength);
    if (n == 0)
        return;
    std::memcpy(NameBuffer, text.data(), n);
    NameBuffer[n] = '\0';
}

std::string NameBufferToString()
{
    NameBuffer[MaxNameLength] = '\0';
    return {NameBuffer, ::strnlen(NameBuffer, MaxNameLength)};
}

void UseDriver(const DriverTable *newDriver) { driver = newDriver; }

const DriverTable *CurrentDriver() { return driver; }

ErrorReporter SetErrorReporter(ErrorReporter newReporter)
{
    return std::exchange(reporter, std::move(newReporter));
}

void ResetState()
{
    DeviceCount = 0;
    DeviceString.clear();
    std::memset(SendBuffer, 0, sizeof SendBuffer);
    std::memset(ReceiveBuffer, 0, sizeof ReceiveBuffer);
    WordLength = StopBits = Parity = 0;
    FlowControl = 0;
    DeviceHandle = nullptr;
    std::memset(NameBuffer, 0, sizeof NameBuffer);
    LastIOStatus = Status::Ok;
    ErrorBoxesEnabled = true;
    driver = nullptr;
}

} // namespace DeviceAccess
