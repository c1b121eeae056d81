// The test tool on the built-in simulated module, for trying it without
// hardware: one echoing module described as the tool expects.

#include "StartUp.h"
#include "drivers/SimulatedDriver.h"

int main(int argc, char **argv) { return RunTester(argc, argv, SimulatedDriver::Driver()); }
