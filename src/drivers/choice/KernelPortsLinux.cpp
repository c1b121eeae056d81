/*
 * Answers with the address of the serial-port driver's table, never null.
 */
#include "KernelPorts.h"

#include "SerialPortDriver.h"

namespace KernelPorts {

const DriverTable *Driver() { return &SerialPortDriver::Driver(); }

} // namespace KernelPorts
