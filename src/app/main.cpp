// The test tool on real modules: through the chip maker's driver library or
// the kernel's USB serial ports, whichever sees the module (see DriverChoice),
// with the window or, given --list or --test, without one.

#include "DriverChoice.h"
#include "StartUp.h"

int main(int argc, char **argv)
{
    // The library, if chosen, stays loaded until the process ends: its
    // threads may still run after the last call, and unloading code under a
    // running thread would crash the exit.
    return StartUp::Run(argc, argv,
                        {{"usb-module-tester", true},
                         [](DriverChoice::Preference preference) {
                             return DriverChoice::ForRealModules(preference);
                         },
                         true,
                         nullptr});
}
