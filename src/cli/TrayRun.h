#pragma once
// --all and --watch on the command line: the tray engine tests the modules,
// each in a child process of this program, and this prints a line for each
// outcome as it comes, then (at the end of --all, or when --watch is
// stopped) a summary; with --json, one document (--all) or one object a line
// (--watch).
//
//   LOCATION  SERIAL  PASS|FAIL|ERROR  good/all  median  worst  [what went wrong]  [not recorded]

#include "CommandLine.h"
#include "TestOutcome.h"

#include <QString>

#include <iosfwd>
#include <string>

namespace TrayRun {

struct Setup {
    const char *program;  // the name the output gives
    QString programFile;  // what is started for each module's test
    QString driverOption; // handed to each child, e.g. "--driver=serial"
    // --watch waits on the system's word that modules came or went (udev),
    // where it has one; otherwise, and for the simulated module, it looks
    // at the listing four times a second.
    bool systemChanges = false;
};

// Runs --all or --watch as the options say and returns the exit status: the
// worst of the modules' (0, 1 or 2, as --test's counts a verdict that could
// not be kept); for --all with no module found, 2.
int Run(const Setup &setup, const CommandLine::Options &options, std::ostream &out,
        std::ostream &err);

// One module's line, without its end.
std::string TextLine(const TestOutcome &outcome);
// One module as a JSON object; `withTime` adds when its test finished.
std::string JsonModule(const TestOutcome &outcome, bool withTime);

} // namespace TrayRun
