#pragma once
// Which modules a tray tests, from the options of one module's test: the
// description always, the serial number and the location where given, in
// the driver's code (so the driver must be in use).

#include "CommandLine.h"
#include "ModuleListing.h"

namespace TrayFilter {

ModuleListing::Filter For(const CommandLine::Options &options);

} // namespace TrayFilter
