#include "UsbSerialPorts.h"

#include "PseudoFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace UsbSerialPorts {

namespace {

// Where sysfs keeps the tty class and the device tree.
struct Sysfs {
    explicit Sysfs(const std::string &root)
        : ttyClass(root + "/class/tty"), devices(root + "/devices")
    {}
    std::string ttyClass;
    std::string devices;
};

// An attribute's text; nothing when it is not there or cannot be read (its
// device going away as we look).
std::optional<std::string> Attribute(const std::string &directory, const char *name)
{
    return PseudoFiles::ReadLine(directory + "/" + name);
}

// "/a/b/../c" as "/a/c": sysfs links are relative, and the device tree is
// walked by its names, never through the links again.
std::string Normalised(const std::string &path)
{
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string joined;
    for (const std::string_view part : parts) {
        joined += '/';
        joined += part;
    }
    return joined.empty() ? "/" : joined;
}

// Where a tty's class entry points in the device tree, or nothing.
std::optional<std::string> DevicePathOf(const Sysfs &sysfs, const std::string &tty)
{
    const std::string link = sysfs.ttyClass + "/" + tty;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0)
        return std::nullopt;
    const std::string_view relative(target, static_cast<std::size_t>(length));
    return Normalised(relative.front() == '/' ? std::string(relative)
                                              : sysfs.ttyClass + "/" + std::string(relative));
}

// The USB device a tty hangs below: the nearest directory up the tree with a
// USB vendor ID. Built-in ports and other buses have none.
std::optional<std::string> UsbDeviceAbove(const Sysfs &sysfs, std::string path)
{
    // Inside the device tree only: "/sys/devices" also starts "/sys/devicesX".
    const std::string root = sysfs.devices + "/";
    while (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
        struct stat info {};
        if (::stat((path + "/idVendor").c_str(), &info) == 0)
            return path;
        path.erase(path.rfind('/'));
    }
    return std::nullopt;
}

// The kernel writes IDs as four hex digits; strtoul alone would also take
// " 403" or "+403" for the maker's.
std::optional<std::uint16_t> HexNumber(const std::optional<std::string> &text)
{
    if (!text || text->empty() || text->size() > 4 ||
        !std::all_of(text->begin(), text->end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::strtoul(text->c_str(), nullptr, 16));
}

} // namespace

int List(std::uint16_t vendorId, std::vector<Port> &ports, const std::string &sysfsRoot)
{
    ports.clear();
    const Sysfs sysfs(sysfsRoot);
    const PseudoFiles::Directory ttys = PseudoFiles::OpenDirectory(sysfs.ttyClass);
    if (!ttys)
        return errno == ENOENT ? 0 : errno;
    while (const dirent *entry = ::readdir(ttys.get())) {
        const std::string tty = entry->d_name;
        if (tty == "." || tty == "..")
            continue;
        const std::optional<std::string> device = DevicePathOf(sysfs, tty);
        if (!device)
            continue;
        const std::optional<std::string> usbDevice = UsbDeviceAbove(sysfs, *device);
        if (!usbDevice || HexNumber(Attribute(*usbDevice, "idVendor")) != vendorId)
            continue;
        const std::string location = usbDevice->substr(usbDevice->rfind('/') + 1);
        ports.push_back({"/dev/" + tty, Attribute(*usbDevice, "product").value_or(""),
                         Attribute(*usbDevice, "serial").value_or(""),
                         IsUsbLocation(location) ? location : std::string()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const Port &a, const Port &b) { return PortNameBefore(a.device, b.device); });
    return 0;
}

bool IsUsbLocation(const std::string &name)
{
    // Digits, one dash after the first run, dots between the later runs.
    bool dashSeen = false;
    bool digitsBefore = false;
    for (const char c : name) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digitsBefore = true;
            continue;
        }
        if (!digitsBefore || (c == '-' && dashSeen) || (c == '.' && !dashSeen) ||
            (c != '-' && c != '.'))
            return false;
        dashSeen = dashSeen || c == '-';
        digitsBefore = false;
    }
    return dashSeen && digitsBefore;
}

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

} // namespace UsbSerialPorts
