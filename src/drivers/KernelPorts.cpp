/*
 * Hands out the serial port driver's table, or null on Windows, where none exists.
 */
#include "drivers/KernelPorts.h"

#if !defined(_WIN32)
#include "drivers/SerialPortDriver.h"
#endif

namespace KernelPorts {

const DriverTable *Driver()
{
#if defined(_WIN32)
    return nullptr;
#else
    return &SerialPortDriver::Driver();
#endif
}

} // namespace KernelPorts
