#pragma once
// The station window's run: an application object, the station, and the
// message loop until the window is closed and the tests in progress have
// ended.

#include "StationController.h"

#include <functional>

struct DriverTable;

namespace StationRun {

// Returns the process's exit code. `makeSetup` is called once the
// application object is there.
int Run(int argc, char **argv, const DriverTable &driver,
        const std::function<Station::StationSetup()> &makeSetup);

} // namespace StationRun
