#pragma once
// Loading a library by hand, as the tests of the chip maker's library path
// need it, on every system: dlopen and friends on Linux and macOS,
// LoadLibrary and friends on Windows. Only here do the tests meet either.

#include <filesystem>
#include <string>

namespace SharedLibrary {

// Loads the library at `path`; null and `failure` set when that fails.
void *Open(const std::string &path, std::string &failure);
// An exported symbol, or null.
void *Find(void *library, const char *name);
void Close(void *library);

// Whether the library at `path` is loaded in this process right now (it is
// not loaded by asking).
bool IsLoaded(const std::filesystem::path &path);

// The folder of the running program.
std::filesystem::path ProgramFolder();

// The folder in which the system keeps the chip maker's library for the
// tool: on Windows the system directory; elsewhere none (empty), since the
// system's library path has no one folder.
std::filesystem::path SystemLibraryFolder();

// Unique for this process, for names of scratch folders.
std::string ProcessTag();

} // namespace SharedLibrary
