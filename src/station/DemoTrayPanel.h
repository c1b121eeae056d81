#pragma once
// The demo program's tray, worked from the station window: for each port a
// button to plug in a good module, a silent one or one that answers a wrong
// byte, and one to pull it. What the buttons do is the demo's (the
// simulated driver's shared tray); this only offers them.

#include <QGroupBox>

#include <cstddef>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace Station {

enum class DemoModule { Good, Silent, WrongByte };

struct DemoTray {
    std::vector<QString> ports; // the tray's USB locations, in order
    std::function<void(std::size_t port, DemoModule module)> plugIn;
    std::function<void(std::size_t port)> pull;
    // The serial number the next module plugged in will have, to try the
    // scanned label with.
    std::function<QString()> nextSerialNumber;
};

class DemoTrayPanel : public QGroupBox {
public:
    DemoTrayPanel(DemoTray tray, QWidget *parent = nullptr);

    struct PortButtons {
        QPushButton *good = nullptr;
        QPushButton *silent = nullptr;
        QPushButton *wrongByte = nullptr;
        QPushButton *pull = nullptr;
    };
    std::vector<PortButtons> Ports;
    QLabel *NextSerial = nullptr;

    // The first and last buttons, for the window's tab order.
    QWidget *First() const;
    QWidget *Last() const;

private:
    void ConnectEvents();
    void PlugInClick(std::size_t port, DemoModule module);
    void PullClick(std::size_t port);
    void ShowNextSerial();

    DemoTray tray_;
};

} // namespace Station
