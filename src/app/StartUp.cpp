#include "StartUp.h"

#include "ConsoleReport.h"
#include "ConsoleRun.h"
#include "DeviceAccess.h"
#include "NoDriver.h"
#include "ParentConsole.h"
#include "WindowRun.h"

#include <iostream>

#ifndef UMT_VERSION
#define UMT_VERSION "unknown"
#endif

namespace StartUp {

int Run(int argc, char **argv, const Setup &setup)
{
    using CommandLine::Action;
    const char *name = setup.syntax.name;
    // Any option may answer on the console: its usage, --version, a list.
    if (argc > 1)
        ParentConsole::Use();
    const CommandLine::Parsed parsed =
        CommandLine::Parse(setup.syntax, CommandLine::Arguments(argc, argv));
    if (!parsed.error.empty()) {
        std::cerr << name << ": " << parsed.error << "\n\n" << CommandLine::HelpText(setup.syntax);
        return ConsoleRun::ExitStatus::BadArguments;
    }
    const CommandLine::Options &options = parsed.options;
    if (options.action == Action::Help) {
        std::cout << CommandLine::HelpText(setup.syntax);
        return ConsoleRun::ExitStatus::AllGood;
    }

    // The report reads the results database only: no driver, no module.
    if (options.action == Action::Report) {
        const int status = ConsoleReport::Report(name, options, std::cout, std::cerr);
        std::cout.flush();
        return status;
    }

    const DriverChoice::Choice choice = setup.chooseDriver(options.driver);
    if (options.action == Action::Version) {
        std::cout << name << ' ' << UMT_VERSION
                  << "\ndriver: " << (choice.driver != nullptr ? choice.driver->name : "none")
                  << "; " << choice.why << '\n';
        return ConsoleRun::ExitStatus::AllGood;
    }
    if (choice.driver == nullptr) {
        std::cerr << name << ": no driver: " << choice.why << std::endl;
        // Without a window the run ends here. The window still opens: each
        // press then says why in its error box, which on Windows (no console)
        // is all that a user would see.
        if (options.action != Action::Window)
            return ConsoleRun::ExitStatus::DriverFailed;
    } else {
        std::cerr << name << ": driver: " << choice.driver->name << "; " << choice.why << std::endl;
    }

    switch (options.action) {
    case Action::List:
    case Action::Test: {
        DeviceAccess::UseDriver(choice.driver);
        const int status = options.action == Action::List
                               ? ConsoleRun::List(name, options, std::cout, std::cerr)
                               : ConsoleRun::Test(name, options, std::cout, std::cerr);
        std::cout.flush();
        DeviceAccess::ResetState();
        return status;
    }
    default:
        return WindowRun::Run(argc, argv,
                              choice.driver != nullptr ? *choice.driver
                                                       : NoDriver::Saying(choice.whatIsMissing));
    }
}

} // namespace StartUp
