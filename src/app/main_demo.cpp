// The test tool on the built-in simulated module, for trying it without
// hardware: one echoing module described as the tool expects. It offers the
// same window and command line, without a choice of driver.
//
// With UMT_DEMO_TRAY set, the simulated module is a tray of four that are
// plugged in and pulled on a round (SimulatedDriver::UseTray), for --all and
// --watch: the first process sets the variable to the round's start, and the
// children it starts for each module's test inherit it, so they all see the
// same tray. UMT_DEMO_TRAY=all keeps all four plugged in.

#include "SimulatedDriver.h"
#include "StartUp.h"

#include <QDateTime>
#include <QtGlobal>

namespace {

void UseTrayIfAsked()
{
    const char *variable = "UMT_DEMO_TRAY";
    if (!qEnvironmentVariableIsSet(variable))
        return;
    if (qEnvironmentVariable(variable) == QLatin1String("all")) {
        SimulatedDriver::UseTray(std::nullopt);
        return;
    }
    bool number = false;
    qint64 epochMs = qEnvironmentVariable(variable).toLongLong(&number);
    if (!number || epochMs < 1000) {
        epochMs = QDateTime::currentMSecsSinceEpoch();
        qputenv(variable, QByteArray::number(epochMs));
    }
    SimulatedDriver::UseTray(epochMs);
}

} // namespace

int main(int argc, char **argv)
{
    return StartUp::Run(argc, argv,
                        {{"usb-module-tester-demo", false},
                         [](DriverChoice::Preference) {
                             UseTrayIfAsked();
                             DriverChoice::Choice choice;
                             choice.driver = &SimulatedDriver::Driver();
                             choice.why = "the demo program has no other";
                             return choice;
                         },
                         false});
}
