#pragma once
// The window's run, once start-up knows which driver to use: an application
// object, the test window, every failed driver call in an error box, and the
// message loop until the window is closed.

struct DriverTable;

namespace WindowRun {

// Returns the process's exit code.
int Run(int argc, char **argv, const DriverTable &driver);

} // namespace WindowRun
