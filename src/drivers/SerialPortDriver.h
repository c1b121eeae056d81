#pragma once
// The kernel's USB serial ports (/dev/ttyUSB* on Linux) as a driver, through
// libserialport. Only ports on the chip maker's USB vendor ID count as
// modules; they are listed in port-name order, described by their USB product
// string and identified by their USB serial number.
//
// While a module is open the driver holds the port for itself (an exclusive
// tty and an exclusive lock), so no second program can interleave bytes on
// it. A time-out of 0 means "do not wait": a read or write with it moves what
// it can at once.

#include "DriverApi.h"

#include <string>

namespace SerialPortDriver {

// The driver table. Stays valid for the whole run.
const DriverTable &Driver();

// Index order of the listed ports: by name, with the number at the end
// compared as a number, so /dev/ttyUSB2 comes before /dev/ttyUSB10.
bool PortNameBefore(const std::string &left, const std::string &right);

} // namespace SerialPortDriver
