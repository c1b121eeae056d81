// The test tool on the built-in simulated module, for trying it without
// hardware: one echoing module described as the tool expects. It offers the
// same window and command line, without a choice of driver.

#include "SimulatedDriver.h"
#include "StartUp.h"

int main(int argc, char **argv)
{
    return StartUp::Run(argc, argv,
                        {{"usb-module-tester-demo", false}, [](DriverChoice::Preference) {
                             DriverChoice::Choice choice;
                             choice.driver = &SimulatedDriver::Driver();
                             choice.why = "the demo program has no other";
                             return choice;
                         },
                         false});
}
