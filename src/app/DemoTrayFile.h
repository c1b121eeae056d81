#pragma once
// The demo program's tray for the station window: the buttons of the
// window's simulated tray write the simulated driver's tray file, which this
// process and every child it starts read (UMT_DEMO_TRAY names it). Each
// module plugged in gets a serial number of its own.

#include "DemoTrayPanel.h"
#include "TrayFile.h"

#include <QString>

#include <vector>

class DemoTrayFile {
public:
    // Starts the tray empty at `path`.
    explicit DemoTrayFile(QString path);

    // The window's hooks onto this tray (which must outlive them).
    Station::DemoTray Hooks();

    void PlugIn(std::size_t port, Station::DemoModule module);
    void Pull(std::size_t port);
    QString NextSerialNumber() const;

    // The tray's ports, as the simulated driver has them.
    static std::vector<std::string> Ports();

private:
    void Write();

    QString path_;
    std::vector<SimulatedDriver::TrayFileEntry> entries_;
    int next_ = 1;
};
