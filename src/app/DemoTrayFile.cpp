/*
 * Keeps the plugged-in modules as a list in memory and rewrites the whole tray file from it after
 * each change; the file is not read back here. The window reaches PlugIn, Pull and
 * NextSerialNumber through the callbacks that Hooks builds.
 */
#include "DemoTrayFile.h"

#include <QSaveFile>

#include <algorithm>
#include <cstdio>

DemoTrayFile::DemoTrayFile(QString path) : path_(std::move(path)) { Write(); }

std::vector<std::string> DemoTrayFile::Ports() { return {"1-1.1", "1-1.2", "1-1.3", "1-1.4"}; }

Station::DemoTray DemoTrayFile::Hooks()
{
    Station::DemoTray tray;
    for (const std::string &port : Ports())
        tray.ports.push_back(QString::fromStdString(port));
    tray.plugIn = [this](std::size_t port, Station::DemoModule module) { PlugIn(port, module); };
    tray.pull = [this](std::size_t port) { Pull(port); };
    tray.nextSerialNumber = [this] { return NextSerialNumber(); };
    return tray;
}

QString DemoTrayFile::NextSerialNumber() const
{
    char serial[16];
    // Shows the number without using it up; PlugIn advances next_. A next_ of 1 gives UMD00001,
    // and the remainder keeps five digits, so 100001 gives UMD00001 again.
    std::snprintf(serial, sizeof serial, "UMD%05d", next_ % 100000);
    return QString::fromLatin1(serial);
}

void DemoTrayFile::PlugIn(std::size_t port, Station::DemoModule module)
{
    if (port >= Ports().size())
        return;
    // A module plugged into a port that has one takes its place.
    Pull(port);
    using Kind = SimulatedDriver::TrayModuleKind;
    const Kind kind = module == Station::DemoModule::Good     ? Kind::Good
                      : module == Station::DemoModule::Silent ? Kind::Silent
                                                              : Kind::WrongByte;
    entries_.push_back({Ports()[port], kind, NextSerialNumber().toStdString()});
    ++next_;
    Write();
}

// Writes the file even if the port was empty. PlugIn calls this first, so readers can see the port
// empty before the replacement appears.
void DemoTrayFile::Pull(std::size_t port)
{
    if (port >= Ports().size())
        return;
    const std::string location = Ports()[port];
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&location](const SimulatedDriver::TrayFileEntry &e) {
                                      return e.location == location;
                                  }),
                   entries_.end());
    Write();
}

void DemoTrayFile::Write()
{
    // Replaced whole, so that no reader sees half a tray.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::fromStdString(SimulatedDriver::TrayFileText(entries_)));
    // The new text reaches path_ only here; without the commit QSaveFile discards it.
    file.commit();
}
