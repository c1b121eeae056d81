#include "StationRun.h"

#include "DeviceAccess.h"

#include <QApplication>
#include <QTimer>

namespace StationRun {

int Run(int argc, char **argv, const DriverTable &driver,
        const std::function<Station::StationSetup()> &makeSetup)
{
    QApplication application(argc, argv);
    // The window closes once its tests have stopped, not before.
    QApplication::setQuitOnLastWindowClosed(false);
    DeviceAccess::UseDriver(&driver);
    Station::StationSetup setup = makeSetup();
    Station::StationController *running = nullptr;
    // Told from within the window's close (nothing was running) as well as
    // later: closed again once that close is over.
    setup.stopped = [&running] {
        QTimer::singleShot(0, running->Window().window(), [&running] {
            running->Window().close();
            QApplication::quit();
        });
    };
    const auto hearStops = setup.hearStops;
    Station::StationController station(std::move(setup));
    running = &station;
    if (hearStops)
        hearStops([&station] { station.Stop(); });
    station.Start();
    const int exitCode = QApplication::exec();
    DeviceAccess::ResetState();
    return exitCode;
}

} // namespace StationRun
