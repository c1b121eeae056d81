#pragma once
// Start-up of both programs: reads the command line, has the program choose
// its driver, then opens the window (the test window, or with --station the
// station window) or runs --list, --test, --all or --watch without one.

#include "CommandLine.h"
#include "DemoTrayPanel.h"
#include "DriverChoice.h"

#include <functional>
#include <optional>

namespace StartUp {

struct Setup {
    CommandLine::Syntax syntax;
    // Picks the driver; the preference is Automatic unless --driver said
    // otherwise. A choice without a driver ends a run without a window.
    std::function<DriverChoice::Choice(DriverChoice::Preference)> chooseDriver;
    // --watch waits on the system's word that modules came or went; false
    // for a driver that the system knows nothing of (the simulated module).
    bool systemChanges = true;
    // The station window's simulated tray, which a person fills (the demo
    // program); none for real modules.
    std::function<std::optional<Station::DemoTray>()> demoTray;
};

// Returns the process's exit status.
int Run(int argc, char **argv, const Setup &setup);

} // namespace StartUp
