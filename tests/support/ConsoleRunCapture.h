#pragma once
// --list and --test run as the program runs them, with what they print caught.

#include "CommandLine.h"
#include "ConsoleRun.h"

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>

namespace ConsoleRunCapture {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The options of `action` on the module this tool is for.
inline CommandLine::Options ModuleOptions(CommandLine::Action action, std::uint32_t count = 1)
{
    CommandLine::Options options;
    options.action = action;
    options.description = "uniwersalny modul usb";
    options.count = count;
    return options;
}

// Runs the options' action as `program` would, and returns its exit status
// and both streams.
inline Outcome Run(const char *program, const CommandLine::Options &options)
{
    std::ostringstream out;
    std::ostringstream err;
    Outcome run;
    run.status = options.action == CommandLine::Action::List
                     ? ConsoleRun::List(program, options, out, err)
                     : ConsoleRun::Test(program, options, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The text with each round-trip time made fixed ("T ms"), so that lines
// compare exactly.
inline std::string WithoutTimes(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{3} ms"), "T ms");
}

} // namespace ConsoleRunCapture
