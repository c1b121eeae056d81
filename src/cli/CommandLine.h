#pragma once
// The programs' command line, read with Qt's own parser. Without options the
// program opens its window; --list and --test work without one.

#include "DatabaseTarget.h"
#include "DriverChoice.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CommandLine {

enum class Action { Window, List, Test, Report, Help, Version };

struct Options {
    Action action = Action::Window;
    DriverChoice::Preference driver = DriverChoice::Preference::Automatic;
    std::string description;          // --description, as local 8-bit text
    std::uint32_t count = 1;          // --count
    std::vector<std::uint8_t> expect; // --expect; empty: the test block
    bool json = false;

    // --record, or --database with --test: where each verdict is kept
    // (none: the station's SQLite file), and who kept it.
    bool record = false;
    std::optional<DatabaseTarget::Target> database;
    QString station;      // --station; empty: the host name
    QString operatorName; // --operator
    std::string serial;   // --report --serial: that module's history, as local 8-bit text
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

// The arguments of a C main as Qt strings.
QStringList Arguments(int argc, char **argv);

} // namespace CommandLine
