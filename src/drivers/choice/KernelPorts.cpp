/*
 * Selects the driver table at compile time: Linux gets the serial-port driver's, others null.
 */
#include "KernelPorts.h"

#if defined(__linux__)
#include "SerialPortDriver.h"
#endif

namespace KernelPorts {

const DriverTable *Driver()
{
#if defined(__linux__)
    return &SerialPortDriver::Driver();
#else
    return nullptr;
#endif
}

} // namespace KernelPorts
