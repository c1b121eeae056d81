// The test tool on real modules: through the chip maker's driver library when
// it is installed, otherwise through the kernel's USB serial ports. It takes
// no arguments and reads no settings; the choice is made from what is there.

#include "StartUp.h"
#include "drivers/DriverChoice.h"

int main(int argc, char **argv)
{
    // The library, if chosen, stays loaded until the process ends: its
    // threads may still run after the last call, and unloading code under a
    // running thread would crash the exit.
    return RunTester(argc, argv, DriverChoice::ForRealModules());
}
