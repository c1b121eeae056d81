/*
 * Returns the vendor library's driver when its loader gives one, and the serial port driver when
 * it gives null.
 */
#include "drivers/DriverChoice.h"

#include "drivers/SerialPortDriver.h"
#include "drivers/VendorLibraryDriver.h"

namespace DriverChoice {

const DriverTable &ForRealModules(const char *vendorLibraryPath)
{
    if (const DriverTable *vendor = VendorLibraryDriver::Load(vendorLibraryPath)) {
        return *vendor;
    }
    return SerialPortDriver::Driver();
}

} // namespace DriverChoice
