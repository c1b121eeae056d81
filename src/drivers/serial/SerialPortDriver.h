#pragma once
// The kernel's USB serial ports (/dev/ttyUSB* on Linux) as a driver. Only
// ports on the chip maker's USB vendor ID count as modules; they are listed
// from sysfs in port-name order (no port is opened to list them), described
// by their USB product string and identified by their USB serial number, both
// in UTF-8 as the kernel gives them, and located by the USB port their device
// sits in (the name of the USB device in sysfs, "1-1.2").
//
// Open holds the port before it changes anything: an exclusive lock and an
// exclusive tty, so no second program can interleave bytes on it, and a port
// that another program has open is refused untouched. Close puts back the
// settings the port had. Each write first drops the input still waiting, so
// that what the read after it returns came after the block. A time-out of 0
// means "do not wait": a read or write with it moves what it can at once.

#include "DriverApi.h"

namespace SerialPortDriver {

// The driver table. Stays valid for the whole run.
const DriverTable &Driver();

} // namespace SerialPortDriver
