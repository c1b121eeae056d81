#pragma once
// Start-up of both programs: reads the command line, has the program choose
// its driver, then opens the window or runs --list or --test without one.

#include "CommandLine.h"
#include "DriverChoice.h"

#include <functional>

namespace StartUp {

struct Setup {
    CommandLine::Syntax syntax;
    // Picks the driver; the preference is Automatic unless --driver said
    // otherwise. A choice without a driver ends a run without a window.
    std::function<DriverChoice::Choice(DriverChoice::Preference)> chooseDriver;
    // --watch waits on the system's word that modules came or went; false
    // for a driver that the system knows nothing of (the simulated module).
    bool systemChanges = true;
};

// Returns the process's exit status.
int Run(int argc, char **argv, const Setup &setup);

} // namespace StartUp
