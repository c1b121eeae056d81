// The USB serial ports' listing from sysfs contents that the input makes up:
// ttys whose class links point the way the kernel's do, absolutely, nowhere,
// out of the tree, beside it or anywhere; USB devices with any vendor,
// product and serial text, attributes missing or made directories. The
// listing must take a port exactly when its nearest vendor ID reads 0403,
// give its names as the files hold them, and keep its order.

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "UsbSerialPorts.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t MakersVendorId = 0x0403;

// One made-up root for the whole run, emptied for each input; in memory
// where the system has a place for it, which makes a run three times as
// many inputs.
const fs::path &Root()
{
    static const fs::path root = [] {
        const char *tmp = std::getenv("TMPDIR");
        const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                   : tmp != nullptr                ? tmp
                                                                   : "/tmp";
        std::string pattern = folder + "/umt-sysfs-XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr, "a folder for the made-up sysfs");
        static const std::string made = pattern;
        std::atexit([] { fs::remove_all(made); });
        return fs::path(pattern);
    }();
    return root;
}

void Write(const fs::path &file, const std::string &content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// An attribute of a made-up USB device: not there, a file, or a directory
// in its place.
struct Attribute {
    enum Kind { Missing, File, Directory } kind = Missing;
    std::string content;

    void MakeIn(const fs::path &directory, const char *name) const
    {
        if (kind == File)
            Write(directory / name, content);
        else if (kind == Directory)
            fs::create_directories(directory / name);
    }
    // What the listing reads from it: the text without the one line end the
    // kernel puts after it; nothing from a directory or no file.
    std::optional<std::string> Read() const
    {
        if (kind != File)
            return std::nullopt;
        std::string text = content;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

Attribute MakeAttribute(FuzzInput &input, const std::string &usual)
{
    Attribute attribute;
    switch (input.Byte() % 4) {
    case 0:
        break;
    case 1:
        attribute = {Attribute::File, input.Text(300)};
        break;
    case 2:
        attribute.kind = Attribute::Directory;
        break;
    default:
        attribute = {Attribute::File, usual + "\n"};
        break;
    }
    return attribute;
}

struct UsbDevice {
    fs::path path;      // under devices/
    fs::path interface; // its interface, where the ttys hang
    Attribute vendor, product, serial;
    Attribute interfaceVendor; // nearer to the tty than the device's own
};

// A vendor ID as the kernel writes it: hex digits, at most four.
bool IsMakers(const std::optional<std::string> &text)
{
    if (!text || text->empty() || text->size() > 4)
        return false;
    for (const char c : *text)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    return std::stoul(*text, nullptr, 16) == MakersVendorId;
}

using Listed = std::tuple<std::string, std::string, std::string>; // device, product, serial

// What the listing must make of a tty whose link leads into `device` the
// kernel's way.
std::optional<Listed> Expected(const std::string &tty, const UsbDevice &device)
{
    const bool nearer = device.interfaceVendor.kind != Attribute::Missing;
    const Attribute &vendor = nearer ? device.interfaceVendor : device.vendor;
    if (vendor.kind == Attribute::Missing || !IsMakers(vendor.Read()))
        return std::nullopt;
    // The names come from the directory with the vendor ID.
    if (nearer)
        return Listed{"/dev/" + tty, "", ""};
    return Listed{"/dev/" + tty, device.product.Read().value_or(""),
                  device.serial.Read().value_or("")};
}

std::string TtyName(FuzzInput &input)
{
    if ((input.Byte() & 1) == 0)
        return "ttyUSB" + std::to_string(input.Byte());
    std::string name = input.Text(16);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == 0; }),
               name.end());
    return name.empty() || name == "." || name == ".." ? "ttyX" : name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const fs::path &root = Root();
    for (const auto &entry : fs::directory_iterator(root))
        fs::remove_all(entry.path());

    std::vector<UsbDevice> devices(input.Byte() % 4);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        UsbDevice &device = devices[i];
        const std::string bus = std::to_string(i + 1);
        device.path = fs::path("devices/pci0000:00") / ("usb" + bus) / (bus + "-1");
        device.interface = device.path / (bus + "-1:1.0");
        device.vendor = MakeAttribute(input, "0403");
        device.product = MakeAttribute(input, "uniwersalny modul usb");
        device.serial = MakeAttribute(input, "UMU0000" + bus);
        if (input.Byte() % 4 == 0)
            device.interfaceVendor = {Attribute::File, input.Text(8)};
        fs::create_directories(root / device.interface);
        device.vendor.MakeIn(root / device.path, "idVendor");
        device.product.MakeIn(root / device.path, "product");
        device.serial.MakeIn(root / device.path, "serial");
        device.interfaceVendor.MakeIn(root / device.interface, "idVendor");
    }

    const fs::path ttyClass = root / "class/tty";
    const bool classIsThere = input.Byte() % 8 != 0;
    if (classIsThere)
        fs::create_directories(ttyClass);
    std::set<Listed> expected;
    std::set<std::string> unknown; // ttys whose link goes anywhere at all
    std::set<std::string> names;
    for (std::uint32_t n = input.Below(4); classIsThere && n > 0; --n) {
        const std::string tty = TtyName(input);
        const std::uint8_t device = input.Byte();
        const std::uint8_t kind = input.Byte() % 8;
        if (!names.insert(tty).second)
            continue;
        const fs::path link = ttyClass / tty;
        const UsbDevice *usb = devices.empty() ? nullptr : &devices[device % devices.size()];
        const std::string ttyPath =
            usb != nullptr ? (usb->interface / tty / "tty" / tty).string() : "devices/none/" + tty;
        switch (kind) {
        case 0: // the kernel's relative link
            fs::create_symlink("../../" + ttyPath, link);
            break;
        case 1: // an absolute one
            fs::create_symlink(root / ttyPath, link);
            break;
        case 2: // to a device that is gone
            fs::create_symlink("../../devices/pci0000:00/usb9/9-1/gone/" + tty, link);
            break;
        case 3: // no link at all
            Write(link, "");
            break;
        case 4: // up past the root
            fs::create_symlink(fs::path("../../../../../../../../../..") / ttyPath, link);
            break;
        case 5: { // out of the device tree, to a vendor ID of the maker's
            Write(root / "virtual" / tty / "idVendor", "0403\n");
            fs::create_symlink(fs::path("../../virtual") / tty / "tty" / tty, link);
            break;
        }
        case 6: { // beside the device tree, in a folder whose name starts the same
            Write(root / "devicesX/usb1/1-1/idVendor", "0403\n");
            fs::create_symlink("../../devicesX/usb1/1-1/1-1:1.0/" + tty, link);
            break;
        }
        default: { // anywhere
            const std::string target = input.Text(64);
            if (target.empty() || target.find('\0') != std::string::npos)
                continue;
            fs::create_symlink(target, link);
            unknown.insert("/dev/" + tty);
            continue;
        }
        }
        if ((kind == 0 || kind == 1) && usb != nullptr)
            if (const auto port = Expected(tty, *usb))
                expected.insert(*port);
    }

    std::vector<UsbSerialPorts::Port> ports;
    const int error = UsbSerialPorts::List(MakersVendorId, ports, root.string());
    Require(error == 0, "a tree that can be read lists without error");
    std::set<Listed> known;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const UsbSerialPorts::Port &port = ports[i];
        if (i > 0)
            Require(!UsbSerialPorts::PortNameBefore(port.device, ports[i - 1].device),
                    "the ports are in order",
                    std::string(ports[i - 1].device).append(" before ").append(port.device));
        if (!unknown.contains(port.device))
            known.insert({port.device, port.product, port.serialNumber});
    }
    std::string detail;
    const auto describe = [&detail](const char *what, const std::set<Listed> &ports) {
        for (const auto &[device, product, serial] : ports)
            detail.append(what)
                .append(device)
                .append(" '")
                .append(product)
                .append("' '")
                .append(serial)
                .append("'\n");
    };
    describe("listed ", known);
    describe("expected ", expected);
    Require(known == expected, "exactly the maker's ports, with their names as the files hold them",
            detail);
    return 0;
}
