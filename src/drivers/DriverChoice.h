#pragma once
// Which driver the real program talks to a module through. The user picks
// nothing: the tool takes no arguments and reads no settings.

#include "DriverApi.h"

namespace DriverChoice {

// The chip maker's library when it is installed and offers all nine calls
// (the usual way in on Windows, and on Linux where the user installed it),
// otherwise the kernel's USB serial ports. `vendorLibraryPath` is for tests
// only; the real program passes none.
const DriverTable &ForRealModules(const char *vendorLibraryPath = nullptr);

} // namespace DriverChoice
