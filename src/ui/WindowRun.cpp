#include "WindowRun.h"

#include "DeviceAccess.h"
#include "ErrorBox.h"
#include "u_main.h"

#include <QApplication>

namespace WindowRun {

int Run(int argc, char **argv, const DriverTable &driver)
{
    QApplication application(argc, argv);
    DeviceAccess::UseDriver(&driver);
    // Every failed driver call of the run is shown in its box.
    const DeviceAccess::ErrorReporter previous = DeviceAccess::SetErrorReporter(&ErrorBox::Show);

    TFtdiForm window;
    FtdiForm = &window;
    window.show();
    // Closing the window (after its close handler) ends the loop.
    const int exitCode = application.exec();
    FtdiForm = nullptr;

    DeviceAccess::SetErrorReporter(previous);
    DeviceAccess::DeviceString.clear();
    return exitCode;
}

} // namespace WindowRun
