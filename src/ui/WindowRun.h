#pragma once
// What both programs do once they know which driver to use: show the test
// window and run until it is closed.

struct DriverTable;

// Returns the process's exit code.
int RunTester(int argc, char **argv, const DriverTable &driver);
