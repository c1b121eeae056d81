#include "KernelPorts.h"

namespace KernelPorts {

// The module is reached through the chip maker's library only.
const DriverTable *Driver() { return nullptr; }

} // namespace KernelPorts
