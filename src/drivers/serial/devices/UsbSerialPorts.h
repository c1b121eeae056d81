#pragma once
// The USB serial ports of one USB vendor, as the kernel describes them in
// sysfs (/sys/class/tty and the USB device each port belongs to). Listing
// reads attributes only: it opens no port, probes nothing and changes
// nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace UsbSerialPorts {

struct Port {
    std::string device;       // "/dev/ttyUSB0"
    std::string product;      // the USB product string, exactly (UTF-8)
    std::string serialNumber; // the USB serial number (UTF-8)
    // The USB port the device sits in, as the kernel names its device
    // ("1-1.2"); empty when the name is not of that form.
    std::string location;
};

// Whether `name` is a USB port path as the kernel names a USB device: the
// bus number, a dash, then the port numbers down the hubs joined by dots.
bool IsUsbLocation(const std::string &name);

// Every tty whose USB device has `vendorId`, in PortNameBefore order. Returns
// 0, or the errno of a tty class that cannot be read; a machine without the
// tty class has no ports and that is no error. `sysfsRoot` is where sysfs is
// mounted; tests point it at a tree of their own.
int List(std::uint16_t vendorId, std::vector<Port> &ports, const std::string &sysfsRoot = "/sys");

// Index order of the listed ports: by name, with the number at the end
// compared as a number, so /dev/ttyUSB2 comes before /dev/ttyUSB10.
bool PortNameBefore(const std::string &left, const std::string &right);

} // namespace UsbSerialPorts
