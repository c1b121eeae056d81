#pragma once
// What both programs do with their command line: open the window, or run
// --list or --test without one, on the driver the program chose.

#include "CommandLine.h"
#include "DriverChoice.h"

#include <functional>

struct ProgramSetup {
    CommandLine::Program program;
    // Picks the driver; the preference is Automatic unless --driver said
    // otherwise. A choice without a driver ends the run.
    std::function<DriverChoice::Choice(DriverChoice::Preference)> chooseDriver;
};

// Returns the process's exit status.
int RunProgram(int argc, char **argv, const ProgramSetup &setup);
