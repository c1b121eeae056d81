#include "StartUp.h"

#include "DeviceAccess.h"
#include "u_main.h"

#include <QApplication>

int RunTester(int argc, char **argv, const DriverTable &driver)
{
    QApplication application(argc, argv);
    DeviceAccess::UseDriver(&driver);

    TFtdiForm window;
    FtdiForm = &window;
    window.show();
    // Closing the window (after its close handler) ends the loop.
    const int exitCode = application.exec();
    FtdiForm = nullptr;

    DeviceAccess::DeviceString.clear();
    return exitCode;
}
