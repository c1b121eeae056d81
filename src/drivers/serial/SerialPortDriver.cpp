#include "SerialPortDriver.h"

#include "ChipSpeed.h"
#include "NameArea.h"
#include "PortUsers.h"
#include "SerialLinkCodes.h"
#include "SerialPort.h"
#include "UsbSerialPorts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SerialPortDriver {

namespace {

constexpr std::uint16_t MakersVendorId = 0x0403;

// The reason for the last failure on this thread; the layer asks for it right
// after the call that failed. Every call starts it afresh.
thread_local std::string lastFailure;

DeviceStatus Fail(DeviceStatus status, std::string reason = {})
{
    lastFailure = std::move(reason);
    return status;
}

// "<port>: <what the system said>." and, where the user can do something
// about it, what.
std::string SystemReason(const std::string &port, int error)
{
    std::string text = port + ": " + std::strerror(error) + ".";
    switch (error) {
    case EACCES:
    case EPERM:
        text += " See the README, section Permissions.";
        break;
    case EBUSY:
        text += " Another program has the module open.";
        break;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOENT:
        text += " The module may have been unplugged.";
        break;
    default:
        break;
    }
    return text;
}

std::string InUseReason(const std::string &port, const PortUsers::User &user)
{
    return port + " is open in another program (" + user.program + ", process " +
           std::to_string(user.pid) + ").";
}

DeviceStatus ListModules(std::vector<UsbSerialPorts::Port> &modules)
{
    const int error = UsbSerialPorts::List(MakersVendorId, modules);
    return error == 0 ? Status::Ok : Fail(Status::IoError, SystemReason("/sys/class/tty", error));
}

// One open module.
struct OpenPort {
    explicit OpenPort(std::string device) : name(std::move(device)) {}

    std::string name;
    SerialPort port;
    std::chrono::milliseconds readTimeout{0};
    std::chrono::milliseconds writeTimeout{0};
};

// The device number of a port's node, without opening it (0 if none).
std::uint64_t NodeNumber(const std::string &port)
{
    struct stat node {};
    return ::stat(port.c_str(), &node) == 0 && S_ISCHR(node.st_mode) ? node.st_rdev : 0;
}

// Holds the port and sets it up; on any refusal the port is as it was.
DeviceStatus Claim(OpenPort &open)
{
    // A program that shows it has the port open is seen before we open it
    // at all: even an open that is then refused makes the kernel raise the
    // modem lines, a request to the chip.
    if (const auto user = PortUsers::OtherUserOf(NodeNumber(open.name)))
        return Fail(Status::DeviceNotOpened, InUseReason(open.name, *user));
    SerialPort &port = open.port;
    const int error = port.Hold(open.name);
    if (error == EBUSY) {
        // Name the holder where the system shows it. The number from the
        // open port is the one to trust; a tty made exclusive refuses the
        // open itself.
        const std::uint64_t device =
            port.DeviceNumber() != 0 ? port.DeviceNumber() : NodeNumber(open.name);
        if (const auto user = PortUsers::OtherUserOf(device))
            return Fail(Status::DeviceNotOpened, InUseReason(open.name, *user));
    }
    if (error != 0)
        return Fail(Status::DeviceNotOpened, SystemReason(open.name, error));
    // Held now, so nobody can open it after this look: a program that had it
    // open before us (a terminal, cat) would take our bytes.
    if (const auto user = PortUsers::OtherUserOf(port.DeviceNumber())) {
        port.Release();
        return Fail(Status::DeviceNotOpened, InUseReason(open.name, *user));
    }
    if (const int failed = port.TakeOver(); failed != 0) {
        port.Release();
        return Fail(Status::DeviceNotOpened, SystemReason(open.name, failed));
    }
    return Status::Ok;
}

// Handles are numbers handed out once, never addresses: a stale or made-up
// handle finds nothing here instead of pointing into freed memory.
//
// Never destroyed: a port still open at exit is left to the system, which
// closes it with the process, rather than closed from a static destructor
// after the libraries it needs may already be gone.
std::mutex registryMutex;
auto &registry = *new std::map<std::uintptr_t, std::shared_ptr<OpenPort>>;
std::uintptr_t lastHandle = 0;

std::shared_ptr<OpenPort> Find(DriverHandle handle)
{
    const std::lock_guard lock(registryMutex);
    const auto found = registry.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != registry.end() ? found->second : nullptr;
}

template <typename Operation>
DeviceStatus WithPort(DriverHandle handle, Operation operation)
{
    lastFailure.clear();
    const std::shared_ptr<OpenPort> port = Find(handle);
    if (port == nullptr)
        return Status::InvalidHandle;
    return operation(*port);
}

DeviceStatus SettingFailure(const OpenPort &open, int error)
{
    return Fail(error == EINVAL ? Status::InvalidParameter : Status::IoError,
                SystemReason(open.name, error));
}

DeviceStatus ChangeLine(OpenPort &open, const SerialLinkCodes::LineChange &change)
{
    const int error = open.port.ChangeLine(change);
    return error == 0 ? Status::Ok : SettingFailure(open, error);
}

// --- The driver calls ----------------------------------------------------------

DeviceStatus CountDevices(std::uint32_t *count)
{
    lastFailure.clear();
    if (count == nullptr)
        return Fail(Status::InvalidParameter);
    std::vector<UsbSerialPorts::Port> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;
    *count = static_cast<std::uint32_t>(modules.size());
    return Status::Ok;
}

// One of the listed module's names into the caller's area.
DeviceStatus ListedName(std::uint32_t index, char *area, std::string UsbSerialPorts::Port::*name)
{
    lastFailure.clear();
    if (area == nullptr)
        return Fail(Status::InvalidParameter);
    std::vector<UsbSerialPorts::Port> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;
    if (index >= modules.size())
        return Fail(Status::DeviceNotFound);
    NameArea::CopyName(modules[index].*name, area);
    return Status::Ok;
}

DeviceStatus DescriptionOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, &UsbSerialPorts::Port::product);
}

DeviceStatus SerialNumberOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, &UsbSerialPorts::Port::serialNumber);
}

DeviceStatus PortNameOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, &UsbSerialPorts::Port::device);
}

DeviceStatus LocationOf(std::uint32_t index, char *area)
{
    return ListedName(index, area, &UsbSerialPorts::Port::location);
}

const std::string UsbSerialPorts::Port::*NameOpenedBy(OpenBy by)
{
    switch (by) {
    case OpenBy::Description:
        return &UsbSerialPorts::Port::product;
    case OpenBy::SerialNumber:
        return &UsbSerialPorts::Port::serialNumber;
    case OpenBy::Location:
        break;
    }
    return &UsbSerialPorts::Port::location;
}

DeviceStatus Open(OpenBy by, const char *name, DriverHandle *handle)
{
    lastFailure.clear();
    if (name == nullptr || handle == nullptr)
        return Fail(Status::InvalidParameter);
    const std::string wanted(name);
    const auto UsbSerialPorts::Port::*const field = NameOpenedBy(by);
    // A port whose location is unknown is never the one asked for.
    if (by == OpenBy::Location && wanted.empty())
        return Fail(Status::DeviceNotFound);

    std::vector<UsbSerialPorts::Port> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;
    // The first in listing order, as the maker's library takes it.
    const auto match =
        std::find_if(modules.begin(), modules.end(),
                     [&](const UsbSerialPorts::Port &module) { return module.*field == wanted; });
    if (match == modules.end())
        return Fail(Status::DeviceNotFound);

    auto open = std::make_shared<OpenPort>(match->device);
    if (const DeviceStatus status = Claim(*open); status != Status::Ok)
        return status;

    const std::lock_guard lock(registryMutex);
    const std::uintptr_t id = ++lastHandle;
    registry.emplace(id, std::move(open));
    *handle = reinterpret_cast<DriverHandle>(id);
    return Status::Ok;
}

DeviceStatus Close(DriverHandle handle)
{
    lastFailure.clear();
    std::shared_ptr<OpenPort> open;
    {
        const std::lock_guard lock(registryMutex);
        const auto found = registry.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == registry.end())
            return Status::InvalidHandle;
        open = std::move(found->second);
        registry.erase(found);
    }
    // The handle is gone whatever the system says about the close.
    const int error = open->port.Release();
    return error == 0 ? Status::Ok : Fail(Status::IoError, SystemReason(open->name, error));
}

DeviceStatus SetDataCharacteristics(DriverHandle handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity)
{
    return WithPort(handle, [&](OpenPort &open) {
        const auto change = SerialLinkCodes::DataCharacteristicsFor(wordLength, stopBits, parity);
        if (!change)
            return Fail(Status::InvalidParameter);
        return ChangeLine(open, *change);
    });
}

DeviceStatus SetFlowControl(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff)
{
    return WithPort(handle, [&](OpenPort &open) {
        const auto handshake = SerialLinkCodes::FlowControlFor(flowControl);
        if (!handshake)
            return Fail(Status::InvalidParameter);
        const auto change = SerialLinkCodes::HandshakeChange(*handshake, xon, xoff);
        if (!change)
            return Fail(Status::InvalidParameter,
                        open.name + ": the serial port driver does not offer this setting.");
        return ChangeLine(open, *change);
    });
}

DeviceStatus SetTimeouts(DriverHandle handle, std::uint32_t readTimeoutMs,
                         std::uint32_t writeTimeoutMs)
{
    return WithPort(handle, [&](OpenPort &open) {
        open.readTimeout = std::chrono::milliseconds(readTimeoutMs);
        open.writeTimeout = std::chrono::milliseconds(writeTimeoutMs);
        return Status::Ok;
    });
}

DeviceStatus SetDivisor(DriverHandle handle, std::uint16_t divisor)
{
    return WithPort(handle, [&](OpenPort &open) {
        const int error = open.port.SetSpeed(ChipSpeed::BaudForDivisor(divisor));
        return error == 0 ? Status::Ok : SettingFailure(open, error);
    });
}

DeviceStatus Write(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *written)
{
    return WithPort(handle, [&](OpenPort &open) {
        if (written == nullptr || (buffer == nullptr && count != 0))
            return Fail(Status::InvalidParameter);
        *written = 0;
        if (count == 0)
            return Status::Ok;
        // What the read after this block returns must have come after it:
        // a late answer to the last block, or bytes left from before the
        // open, go now.
        if (const int error = open.port.DiscardInput(); error != 0)
            return Fail(Status::IoError, SystemReason(open.name, error));
        const SerialPort::Transfer sent = open.port.Write(buffer, count, open.writeTimeout);
        *written = static_cast<std::uint32_t>(sent.moved);
        return sent.error == 0 ? Status::Ok
                               : Fail(Status::IoError, SystemReason(open.name, sent.error));
    });
}

DeviceStatus Read(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *received)
{
    return WithPort(handle, [&](OpenPort &open) {
        if (received == nullptr || (buffer == nullptr && count != 0))
            return Fail(Status::InvalidParameter);
        *received = 0;
        if (count == 0)
            return Status::Ok;
        // The bytes that did come stay counted, also when the port failed.
        const SerialPort::Transfer got = open.port.Read(buffer, count, open.readTimeout);
        *received = static_cast<std::uint32_t>(got.moved);
        return got.error == 0 ? Status::Ok
                              : Fail(Status::IoError, SystemReason(open.name, got.error));
    });
}

const char *LastFailureReason() { return lastFailure.empty() ? nullptr : lastFailure.c_str(); }

const DriverTable table{
    .name = "serial ports (Linux tty)",
    .countDevices = CountDevices,
    .descriptionOf = DescriptionOf,
    .serialNumberOf = SerialNumberOf,
    .portNameOf = PortNameOf,
    .locationOf = LocationOf,
    .open = Open,
    .close = Close,
    .setDataCharacteristics = SetDataCharacteristics,
    .setFlowControl = SetFlowControl,
    .setTimeouts = SetTimeouts,
    .setDivisor = SetDivisor,
    .write = Write,
    .read = Read,
    .lastFailureReason = LastFailureReason,
    // The kernel hands USB strings out as UTF-8.
    .nameEncoding = NameEncoding::Utf8,
};

} // namespace

const DriverTable &Driver() { return table; }

} // namespace SerialPortDriver
