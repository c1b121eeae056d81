// Long run on the simulated module (see Soak.h).
//
//   build-bench/bench/soak_simulated [cycles]     (default 10000)

#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "Soak.h"
#include "u_main.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication picks its platform while it is constructed, so the variable has to be set
    // first; the 0 passed to setenv keeps a value the user already chose.
    QApplication app(argc, argv);
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;

    SimulatedDriver::Reset();
    DeviceAccess::UseDriver(&SimulatedDriver::Driver());
    TFtdiForm form;
    const int result = Soak::Run(form, cycles, "the simulated module");
    // A handle still open fails the program even when Run found the figures steady.
    if (SimulatedDriver::OpenHandles() != 0) {
        std::printf("the simulated driver still holds a handle\n");
        return 1;
    }
    return result;
}
