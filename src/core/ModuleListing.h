#pragma once
// The attached modules as the layer lists them, and which of them a test
// means: the window shows the first one, the command line lists them all and
// picks the one (or those) whose names match what was asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ModuleListing {

// One listed module. Names are bytes as the driver gave them; the location
// and the port are empty where the driver cannot tell.
struct Module {
    std::string description;
    std::string serialNumber;
    std::string location;
    std::string port;

    bool operator==(const Module &) const = default;
};

// Counts the modules and takes each one's names, through the layer's
// listing calls: a failed call is reported as the layer reports it, and a
// module whose name could not be listed has that name empty. False when the
// count itself failed (then there is no list).
bool List(std::vector<Module> &modules);

// What a test asks for: the description always, the serial number and the
// location where given; a module matches when all of them do. Names in the
// driver's code. `impossible` marks a name that the driver's code cannot
// hold (a letter typed that no listed name can have): it matches nothing.
struct Filter {
    std::string description;
    std::optional<std::string> serialNumber;
    std::optional<std::string> location;
    bool impossible = false;

    bool Matches(const Module &module) const;
};

// The first listed module that matches, if any.
std::optional<std::size_t> FirstMatch(const std::vector<Module> &modules, const Filter &filter);

} // namespace ModuleListing
