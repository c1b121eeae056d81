#include "drivers/SerialPortDriver.h"

#include "drivers/ChipSpeed.h"
#include "drivers/SerialLinkCodes.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace SerialPortDriver {

namespace {

constexpr int MakersVendorId = 0x0403;

// The reason for the last failure on this thread; the layer asks for it right
// after the call that failed.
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

struct ListedPort {
    std::string name;
    std::string product;
    std::string serialNumber;
};

std::string TextOrEmpty(const char *text)
{
    return text != nullptr ? std::string(text) : std::string();
}

DeviceStatus ListModules(std::vector<ListedPort> &modules)
{
    sp_port **ports = nullptr;
    const sp_return result = sp_list_ports(&ports);
    if (result != SP_OK) {
        const int error = sp_last_error_code();
        // No tty class at all: a machine (or test bed) without serial ports.
        if (result == SP_ERR_FAIL && error == ENOENT)
            return Status::Ok;
        if (result == SP_ERR_MEM)
            return Fail(Status::InsufficientResources);
        return Fail(Status::IoError, SystemReason("/sys/class/tty", error));
    }
    for (sp_port **port = ports; *port != nullptr; ++port) {
        if (sp_get_port_transport(*port) != SP_TRANSPORT_USB)
            continue;
        int vendor = 0;
        int product = 0;
        if (sp_get_port_usb_vid_pid(*port, &vendor, &product) != SP_OK || vendor != MakersVendorId)
            continue;
        // The product string alone: the port's description has the serial
        // number appended to it.
        modules.push_back({TextOrEmpty(sp_get_port_name(*port)),
                           TextOrEmpty(sp_get_port_usb_product(*port)),
                           TextOrEmpty(sp_get_port_usb_serial(*port))});
    }
    sp_free_port_list(ports);
    std::sort(modules.begin(), modules.end(), [](const ListedPort &a, const ListedPort &b) {
        return PortNameBefore(a.name, b.name);
    });
    return Status::Ok;
}

void CopyName(const std::string &name, void *area)
{
    const std::size_t length = std::min<std::size_t>(name.size(), NameAreaSize - 1);
    std::memcpy(area, name.data(), length);
    static_cast<char *>(area)[length] = '\0';
}

// One open module. Closing it gives the port back to the system.
class OpenPort {
public:
    explicit OpenPort(std::string name) : name_(std::move(name)) {}
    OpenPort(const OpenPort &) = delete;
    OpenPort &operator=(const OpenPort &) = delete;
    ~OpenPort() { Release(); }

    DeviceStatus Claim()
    {
        sp_return result = sp_get_port_by_name(name_.c_str(), &port_);
        if (result != SP_OK) {
            port_ = nullptr;
            if (result == SP_ERR_MEM)
                return Fail(Status::InsufficientResources);
            return Fail(Status::DeviceNotOpened, SystemReason(name_, ENODEV));
        }
        result = sp_open(port_, SP_MODE_READ_WRITE);
        if (result != SP_OK) {
            const int error = sp_last_error_code();
            sp_free_port(port_);
            port_ = nullptr;
            return Fail(Status::DeviceNotOpened, SystemReason(name_, error));
        }
        sp_get_port_handle(port_, &fd_);
        // Hold the port as the maker's library holds its device: another
        // program's bytes must never mix with ours. The lock stops programs
        // that lock too (and ourselves twice, root included); the exclusive
        // tty stops every other opener that lacks the right to override it.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            Release();
            return Fail(Status::DeviceNotOpened, SystemReason(name_, error));
        }
        exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
        return Status::Ok;
    }

    DeviceStatus Release()
    {
        if (port_ == nullptr)
            return Status::Ok;
        // The flag outlives our descriptor on some ttys; leave none behind.
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL);
        const sp_return result = sp_close(port_);
        const int error = sp_last_error_code();
        sp_free_port(port_);
        port_ = nullptr;
        fd_ = -1;
        return result == SP_OK ? Status::Ok : Fail(Status::IoError, SystemReason(name_, error));
    }

    sp_port *Port() const { return port_; }
    int Descriptor() const { return fd_; }
    const std::string &Name() const { return name_; }

    std::uint32_t readTimeoutMs = 0;
    std::uint32_t writeTimeoutMs = 0;

private:
    std::string name_;
    sp_port *port_ = nullptr;
    int fd_ = -1;
    bool exclusive_ = false;
};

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

// A setting the port would not take.
DeviceStatus ConfigFailure(sp_return result, const OpenPort &port)
{
    switch (result) {
    case SP_ERR_MEM:
        return Fail(Status::InsufficientResources);
    case SP_ERR_ARG:
    case SP_ERR_SUPP:
        return Fail(Status::InvalidParameter,
                    port.Name() + ": the serial port driver does not offer this setting.");
    default: {
        const int error = sp_last_error_code();
        return Fail(error == EINVAL ? Status::InvalidParameter : Status::IoError,
                    SystemReason(port.Name(), error));
    }
    }
}

DeviceStatus TransferFailure(sp_return result, const OpenPort &port)
{
    if (result == SP_ERR_MEM)
        return Fail(Status::InsufficientResources);
    if (result == SP_ERR_ARG)
        return Fail(Status::InvalidParameter);
    return Fail(Status::IoError, SystemReason(port.Name(), sp_last_error_code()));
}

struct ConfigDeleter {
    void operator()(sp_port_config *config) const { sp_free_config(config); }
};

template <typename Fill>
DeviceStatus ApplyConfig(OpenPort &port, Fill fill)
{
    sp_port_config *raw = nullptr;
    if (sp_new_config(&raw) != SP_OK)
        return Fail(Status::InsufficientResources);
    const std::unique_ptr<sp_port_config, ConfigDeleter> config(raw);
    // Start from what the port has. libserialport 0.1.1's new config leaves
    // its XON/XOFF field uninitialised, so a config filled only with the
    // fields we change would set that one to whatever the heap held.
    sp_return result = sp_get_config(port.Port(), config.get());
    if (result == SP_OK) {
        fill(config.get());
        result = sp_set_config(port.Port(), config.get());
    }
    return result == SP_OK ? Status::Ok : ConfigFailure(result, port);
}

// libserialport 0.1.1 sets and clears CRTSCTS in c_iflag, where the bit means
// nothing, so "no flow control" left the hardware handshake on whenever the
// port had it on. The handshake lives in c_cflag; the XON and XOFF
// characters, which libserialport does not set at all, in c_cc.
DeviceStatus FixFlowControl(const OpenPort &port, bool hardwareHandshake, std::uint8_t xon,
                            std::uint8_t xoff)
{
    termios settings{};
    if (::tcgetattr(port.Descriptor(), &settings) != 0)
        return Fail(Status::IoError, SystemReason(port.Name(), errno));
    settings.c_iflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (hardwareHandshake)
        settings.c_cflag |= CRTSCTS;
    else
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings.c_cc[VSTART] = xon;
    settings.c_cc[VSTOP] = xoff;
    if (::tcsetattr(port.Descriptor(), TCSANOW, &settings) != 0)
        return Fail(Status::IoError, SystemReason(port.Name(), errno));
    return Status::Ok;
}

// libserialport's blocking calls report at most INT_MAX bytes.
std::size_t TransferSize(std::uint32_t count) { return std::min<std::size_t>(count, INT_MAX); }

// --- The driver calls ----------------------------------------------------------

DeviceStatus ListDevices(void *arg1, void *arg2, std::uint32_t flags)
{
    lastFailure.clear();
    const bool byDescription = flags == (ListFlags::ByIndex | ListFlags::ByDescription);
    const bool bySerialNumber = flags == (ListFlags::ByIndex | ListFlags::BySerialNumber);
    if (flags != ListFlags::NumberOnly && !byDescription && !bySerialNumber)
        return Fail(Status::InvalidParameter);
    void *const destination = flags == ListFlags::NumberOnly ? arg1 : arg2;
    if (destination == nullptr)
        return Fail(Status::InvalidParameter);

    std::vector<ListedPort> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;

    if (flags == ListFlags::NumberOnly) {
        *static_cast<std::uint32_t *>(destination) = static_cast<std::uint32_t>(modules.size());
        return Status::Ok;
    }
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= modules.size())
        return Fail(Status::DeviceNotFound);
    const ListedPort &module = modules[index];
    CopyName(byDescription ? module.product : module.serialNumber, destination);
    return Status::Ok;
}

DeviceStatus OpenEx(void *arg, std::uint32_t flags, DriverHandle *handle)
{
    lastFailure.clear();
    if (arg == nullptr || handle == nullptr ||
        (flags != ListFlags::ByDescription && flags != ListFlags::BySerialNumber))
        return Fail(Status::InvalidParameter);
    const std::string wanted(static_cast<const char *>(arg));

    std::vector<ListedPort> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;
    const auto match = std::find_if(modules.begin(), modules.end(), [&](const ListedPort &module) {
        return (flags == ListFlags::ByDescription ? module.product : module.serialNumber) == wanted;
    });
    if (match == modules.end())
        return Fail(Status::DeviceNotFound);

    auto port = std::make_shared<OpenPort>(match->name);
    if (const DeviceStatus status = port->Claim(); status != Status::Ok)
        return status;

    const std::lock_guard lock(registryMutex);
    const std::uintptr_t id = ++lastHandle;
    registry.emplace(id, std::move(port));
    *handle = reinterpret_cast<DriverHandle>(id);
    return Status::Ok;
}

DeviceStatus Close(DriverHandle handle)
{
    lastFailure.clear();
    std::shared_ptr<OpenPort> port;
    {
        const std::lock_guard lock(registryMutex);
        const auto found = registry.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == registry.end())
            return Status::InvalidHandle;
        port = std::move(found->second);
        registry.erase(found);
    }
    // The handle is gone whatever the system says about the close.
    return port->Release();
}

DeviceStatus SetDataCharacteristics(DriverHandle handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity)
{
    return WithPort(handle, [&](OpenPort &port) {
        const auto characteristics =
            SerialLinkCodes::DataCharacteristicsFor(wordLength, stopBits, parity);
        if (!characteristics)
            return Fail(Status::InvalidParameter);
        return ApplyConfig(port, [&](sp_port_config *config) {
            sp_set_config_bits(config, characteristics->bits);
            sp_set_config_parity(config, characteristics->parity);
            sp_set_config_stopbits(config, characteristics->stopBits);
        });
    });
}

DeviceStatus SetFlowControl(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff)
{
    return WithPort(handle, [&](OpenPort &port) {
        const auto mode = SerialLinkCodes::FlowControlFor(flowControl);
        if (!mode)
            return Fail(Status::InvalidParameter);
        const DeviceStatus status = ApplyConfig(port, [&](sp_port_config *config) {
            sp_set_config_flowcontrol(config, *mode);
        });
        if (status != Status::Ok)
            return status;
        return FixFlowControl(port, *mode == SP_FLOWCONTROL_RTSCTS, xon, xoff);
    });
}

DeviceStatus SetTimeouts(DriverHandle handle, std::uint32_t readTimeoutMs,
                         std::uint32_t writeTimeoutMs)
{
    return WithPort(handle, [&](OpenPort &port) {
        port.readTimeoutMs = readTimeoutMs;
        port.writeTimeoutMs = writeTimeoutMs;
        return Status::Ok;
    });
}

DeviceStatus SetDivisor(DriverHandle handle, std::uint16_t divisor)
{
    return WithPort(handle, [&](OpenPort &port) {
        // Speeds off the standard list become a custom speed (termios2 on
        // Linux) inside libserialport.
        const auto baud = static_cast<int>(ChipSpeed::BaudForDivisor(divisor));
        const sp_return result = sp_set_baudrate(port.Port(), baud);
        return result == SP_OK ? Status::Ok : ConfigFailure(result, port);
    });
}

DeviceStatus Write(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *written)
{
    return WithPort(handle, [&](OpenPort &port) {
        if (written == nullptr || (buffer == nullptr && count != 0))
            return Fail(Status::InvalidParameter);
        *written = 0;
        if (count == 0)
            return Status::Ok;
        // libserialport waits for ever on a time-out of 0; ours does not wait.
        const sp_return result =
            port.writeTimeoutMs == 0
                ? sp_nonblocking_write(port.Port(), buffer, TransferSize(count))
                : sp_blocking_write(port.Port(), buffer, TransferSize(count), port.writeTimeoutMs);
        if (result < 0)
            return TransferFailure(result, port);
        *written = static_cast<std::uint32_t>(result);
        return Status::Ok;
    });
}

DeviceStatus Read(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *received)
{
    return WithPort(handle, [&](OpenPort &port) {
        if (received == nullptr || (buffer == nullptr && count != 0))
            return Fail(Status::InvalidParameter);
        *received = 0;
        if (count == 0)
            return Status::Ok;
        const std::size_t wanted = TransferSize(count);
        const sp_return result =
            port.readTimeoutMs == 0
                ? sp_nonblocking_read(port.Port(), buffer, wanted)
                : sp_blocking_read(port.Port(), buffer, wanted, port.readTimeoutMs);
        if (result < 0)
            return TransferFailure(result, port);
        *received = static_cast<std::uint32_t>(result);
        // A port that has gone away (module unplugged) reads as silence
        // through libserialport; only asking the port itself tells the two
        // apart. The bytes that did come stay counted.
        if (static_cast<std::size_t>(result) < wanted && sp_input_waiting(port.Port()) < 0)
            return Fail(Status::IoError, SystemReason(port.Name(), sp_last_error_code()));
        return Status::Ok;
    });
}

const char *LastFailureReason() { return lastFailure.empty() ? nullptr : lastFailure.c_str(); }

DeviceStatus PortName(std::uint32_t index, char *area)
{
    lastFailure.clear();
    if (area == nullptr)
        return Fail(Status::InvalidParameter);
    std::vector<ListedPort> modules;
    if (const DeviceStatus status = ListModules(modules); status != Status::Ok)
        return status;
    if (index >= modules.size())
        return Fail(Status::DeviceNotFound);
    CopyName(modules[index].name, area);
    return Status::Ok;
}

const DriverTable table{
    "serial ports (libserialport)",
    ListDevices,
    OpenEx,
    Close,
    SetDataCharacteristics,
    SetFlowControl,
    SetTimeouts,
    SetDivisor,
    Write,
    Read,
    LastFailureReason,
    PortName,
};

} // namespace

const DriverTable &Driver() { return table; }

bool PortNameBefore(const std::string &left, const std::string &right)
{
    const auto numberStart = [](std::string_view name) {
        std::size_t start = name.size();
        while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1])) != 0)
            --start;
        return start;
    };
    const std::string_view a(left);
    const std::string_view b(right);
    const std::size_t aStart = numberStart(a);
    const std::size_t bStart = numberStart(b);
    if (a.substr(0, aStart) != b.substr(0, bStart))
        return a.substr(0, aStart) < b.substr(0, bStart);

    const auto withoutLeadingZeros = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    const std::string_view aNumber = withoutLeadingZeros(a.substr(aStart));
    const std::string_view bNumber = withoutLeadingZeros(b.substr(bStart));
    if (aNumber.size() != bNumber.size())
        return aNumber.size() < bNumber.size();
    if (aNumber != bNumber)
        return aNumber < bNumber;
    return a < b;
}

} // namespace SerialPortDriver
