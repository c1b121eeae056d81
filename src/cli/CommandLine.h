#pragma once
// The programs' command line, read with Qt's own parser. Without options the
// program opens its window; --list, --test, --all, --watch and --report
// work without one; --station opens the station window instead.

#include "DatabaseTarget.h"
#include "DriverChoice.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CommandLine {

enum class Action { Window, List, Test, All, Watch, Station, Report, Help, Version };

// The actions that test modules: each takes the options of one module's test.
constexpr bool Tests(Action action)
{
    return action == Action::Test || action == Action::All || action == Action::Watch ||
           action == Action::Station;
}

struct Options {
    Action action = Action::Window;
    DriverChoice::Preference driver = DriverChoice::Preference::Automatic;
    // Which modules: the description (the module's unless --description),
    // and where given, the serial number (--serial) and the USB location
    // (--location); all that are given must match. Texts as typed: the
    // driver's code is known only once it is chosen.
    QString description;
    QString serialNumber;
    QString location;
    std::uint32_t count = 1;          // --count
    std::vector<std::uint8_t> expect; // --expect; empty: the test block
    bool json = false;

    // --record, or --database with --test, --all or --watch: where each
    // verdict is kept (none: the station's SQLite file), and who kept it.
    bool record = false;
    std::optional<DatabaseTarget::Target> database;
    QString databaseText; // --database as given, for the children of --all and --watch
    QString stationName;  // --station-name; empty: the host name
    QString operatorName; // --operator
    // --report --serial shows that module's history (serialNumber above).

    // --station: the slots' names and USB locations in the order given
    // (--slotNames; none: a tile for each port as modules show up), and no beep
    // on FAIL and ERROR (--quiet).
    std::vector<std::pair<QString, QString>> slotNames;
    bool quiet = false;
};

struct Parsed {
    Options options;
    std::string error; // non-empty: the arguments were refused
};

// The command line a program takes: the name its usage line gives, and
// whether --driver is among its options (the real program lets the user
// choose the driver; the demo has only its simulated module).
struct Syntax {
    const char *name;
    bool choosesDriver;
};

// `arguments` includes the program's own name first, as argv does.
Parsed Parse(const Syntax &syntax, const QStringList &arguments);

// The text --help prints; usage and options.
std::string HelpText(const Syntax &syntax);

// The arguments of a C main as Qt strings. On Windows they are taken from
// the process's wide command line instead, so that letters outside the
// system's 8-bit code page come through; argv is used only if that fails.
QStringList Arguments(int argc, char **argv);

} // namespace CommandLine
