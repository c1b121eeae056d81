#pragma once
// What tests need to know of the process they run in, on every system.

#include <filesystem>
#include <string>

namespace ThisProcess {

// The folder of the running program.
std::filesystem::path ProgramFolder();

// Unique for this process, for names of scratch folders.
std::string Tag();

} // namespace ThisProcess
