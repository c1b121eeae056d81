// The test tool on the built-in simulated module, for trying it without
// hardware: one echoing module described as the tool expects. It offers the
// same window and command line, without a choice of driver.
//
// With UMT_DEMO_TRAY set, the simulated module is a tray of four that are
// plugged in and pulled on a round (SimulatedDriver::UseTray), for --all and
// --watch: the first process sets the variable to the round's start, and the
// children it starts for each module's test inherit it, so they all see the
// same tray. UMT_DEMO_TRAY=all keeps all four plugged in. A file's full path
// there makes the tray the one in that file, which the station window's
// simulated tray fills as a person plugs in and pulls modules; --station
// makes one of its own when the variable is not set.

#include "DemoTrayFile.h"
#include "SimulatedDriver.h"
#include "StartUp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

namespace {

const char *const TrayVariable = "UMT_DEMO_TRAY";

void UseTrayIfAsked()
{
    const char *variable = TrayVariable;
    if (!qEnvironmentVariableIsSet(variable))
        return;
    if (QDir::isAbsolutePath(qEnvironmentVariable(variable))) {
        SimulatedDriver::UseTrayFile(qEnvironmentVariable(variable).toStdString());
        return;
    }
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

// The station window's tray: the file named, or one of its own, which the
// children inherit. A tray on a round (a time, or all) has no buttons.
std::optional<Station::DemoTray> StationTray()
{
    static std::unique_ptr<QTemporaryDir> folder;
    static std::unique_ptr<DemoTrayFile> tray;
    QString path = qEnvironmentVariable(TrayVariable);
    if (path.isEmpty()) {
        folder = std::make_unique<QTemporaryDir>();
        if (!folder->isValid())
            return std::nullopt;
        path = folder->filePath(QStringLiteral("tray"));
        qputenv(TrayVariable, QFile::encodeName(path));
    } else if (!QDir::isAbsolutePath(path)) {
        return std::nullopt;
    }
    tray = std::make_unique<DemoTrayFile>(path);
    SimulatedDriver::UseTrayFile(path.toStdString());
    return tray->Hooks();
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
                         false,
                         StationTray});
}
