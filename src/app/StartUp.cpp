#include "StartUp.h"

#include "ChildArguments.h"
#include "ConsoleReport.h"
#include "ConsoleRun.h"
#include "DeviceAccess.h"
#include "NoDriver.h"
#include "ParentConsole.h"
#include "StationRun.h"
#include "StopSignals.h"
#include "TrayFilter.h"
#include "TrayRun.h"
#include "WindowRun.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <iostream>
#include <memory>
#include <utility>

#ifndef UMT_VERSION
#define UMT_VERSION "unknown"
#endif

namespace StartUp {

namespace {

// The children of --all and --watch use the driver this program chose.
QString DriverOption(DriverChoice::Pick pick)
{
    switch (pick) {
    case DriverChoice::Pick::Library:
        return QStringLiteral("--driver=library");
    case DriverChoice::Pick::Serial:
        return QStringLiteral("--driver=serial");
    case DriverChoice::Pick::None:
        break;
    }
    return {};
}

// Ctrl-C and SIGTERM ask a run to stop; so does the end of standard input
// where whoever started the program said so.
void HearStops()
{
    StopSignals::Install();
    if (qEnvironmentVariableIsSet(StopSignals::EndOfInputVariable))
        StopSignals::StopAtEndOfInput();
}

// Ctrl-C, SIGTERM and (where asked) the end of standard input stop a window
// run as they stop --watch: heard in the event loop, which `stop` is called
// from once.
void HearStopsInTheLoop(std::function<void()> stop)
{
    HearStops();
    auto once = std::make_shared<std::function<void()>>(std::move(stop));
    const auto check = [once] {
        if (StopSignals::Requested() && *once)
            std::exchange(*once, nullptr)();
    };
    QObject *loop = QCoreApplication::instance();
    if (const int descriptor = StopSignals::WakeDescriptor(); descriptor >= 0) {
        auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, loop);
        QObject::connect(notifier, &QSocketNotifier::activated, loop, check);
    } else {
        // No descriptor to wait on (Windows): look five times a second.
        auto *timer = new QTimer(loop);
        QObject::connect(timer, &QTimer::timeout, loop, check);
        timer->start(200);
    }
    // A stop asked for before the loop ran.
    QTimer::singleShot(0, loop, check);
}

const DriverTable &DriverOf(const DriverChoice::Choice &choice)
{
    return choice.driver != nullptr ? *choice.driver : NoDriver::Saying(choice.whatIsMissing);
}

// What the station's tray tests and how, as --watch with the same options:
// made once the application object is there.
Station::StationSetup StationSetup(const CommandLine::Options &options, const Setup &setup,
                                   const DriverChoice::Choice &choice)
{
    Station::StationSetup station;
    station.tray.program = QCoreApplication::applicationFilePath();
    station.tray.arguments = [&options, driverOption =
                                            DriverOption(choice.pick)](const Tray::Module &module) {
        return ChildArguments::For(options, module, driverOption);
    };
    station.tray.environment.insert(QString::fromLatin1(StopSignals::EndOfInputVariable),
                                    QStringLiteral("1"));
    station.tray.filter = TrayFilter::For(options);
    station.slotNames = options.slotNames;
    station.quiet = options.quiet;
    station.recording = options.record;
    if (setup.systemChanges)
        station.changes = [name = setup.syntax.name] {
            std::string why;
            std::unique_ptr<Tray::ModuleChanges> changes = Tray::SystemChanges(why);
            if (!changes && !why.empty())
                std::cerr << name << ": " << why
                          << "; looking at the modules four times a second instead\n";
            return changes;
        };
    if (setup.demoTray)
        station.demoTray = setup.demoTray();
    station.hearStops = [](std::function<void()> stop) { HearStopsInTheLoop(std::move(stop)); };
    return station;
}

} // namespace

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
        // Without a window the run ends here. The windows still open: each
        // press (each look at the tray) then says why, which on Windows (no
        // console) is all that a user would see.
        if (options.action != Action::Window && options.action != Action::Station)
            return ConsoleRun::ExitStatus::DriverFailed;
    } else {
        std::cerr << name << ": driver: " << choice.driver->name << "; " << choice.why << std::endl;
    }

    switch (options.action) {
    case Action::List:
    case Action::Test: {
        HearStops();
        DeviceAccess::UseDriver(choice.driver);
        const int status = options.action == Action::List
                               ? ConsoleRun::List(name, options, std::cout, std::cerr)
                               : ConsoleRun::Test(name, options, std::cout, std::cerr);
        std::cout.flush();
        DeviceAccess::ResetState();
        return status;
    }
    case Action::All:
    case Action::Watch: {
        HearStops();
        // The event loop that follows the children and the ports.
        const QCoreApplication application(argc, argv);
        DeviceAccess::UseDriver(choice.driver);
        TrayRun::Setup tray;
        tray.program = name;
        tray.programFile = QCoreApplication::applicationFilePath();
        tray.driverOption = DriverOption(choice.pick);
        tray.systemChanges = setup.systemChanges;
        const int status = TrayRun::Run(tray, options, std::cout, std::cerr);
        std::cout.flush();
        DeviceAccess::ResetState();
        return status;
    }
    case Action::Station:
        // Its children hear the end of their input; it stops them when its
        // window is closed.
        return StationRun::Run(argc, argv, DriverOf(choice),
                               [&] { return StationSetup(options, setup, choice); });
    default:
        return WindowRun::Run(argc, argv, DriverOf(choice));
    }
}

} // namespace StartUp
