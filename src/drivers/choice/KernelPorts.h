#pragma once
// The one place that knows whether this system has a driver for the kernel's
// USB serial ports. Linux has one (SerialPortDriver, on Linux's own calls:
// KernelPortsLinux.cpp); elsewhere the module is reached through the chip
// maker's library only (KernelPortsNone.cpp), so the serial driver is not
// built there and nothing else needs to know.

#include "DriverApi.h"

namespace KernelPorts {

// The serial-port driver, or null where the system has none.
const DriverTable *Driver();

} // namespace KernelPorts
