/*
 * Builds a grid with one row of buttons per simulated port and passes each click on to the
 * functions in `tray_`. The constructor makes the rows first and connects the clicks last, and a
 * port's position in `tray_.ports` is the number the click handlers hand over. After each plug-in
 * the line under the rows is asked for afresh, so that it names the serial number that comes next.
 */
#include "DemoTrayPanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace Station {

namespace {

QPushButton *Button(QWidget *parent, const QString &text, const QString &accessibleName)
{
    auto *button = new QPushButton(text, parent);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter pressed in
    // another field could then click it.
    button->setAutoDefault(false);
    // Clicked, it leaves the focus where it was (the label field, where a
    // scanner types); Tab still reaches it.
    button->setFocusPolicy(Qt::TabFocus);
    // The rows repeat the same short texts, so only this name tells a screen reader which port a
    // button works on.
    button->setAccessibleName(accessibleName);
    return button;
}

} // namespace

DemoTrayPanel::DemoTrayPanel(DemoTray tray, QWidget *parent)
    : QGroupBox(QStringLiteral("Simulated tray"), parent), tray_(std::move(tray))
{
    setObjectName(QStringLiteral("DemoTray"));
    auto *layout = new QGridLayout(this);
    for (std::size_t i = 0; i < tray_.ports.size(); ++i) {
        const QString &port = tray_.ports[i];
        auto *name = new QLabel(port, this);
        name->setTextFormat(Qt::PlainText);
        PortButtons buttons;
        buttons.good = Button(this, QStringLiteral("Good"),
                              QStringLiteral("Plug a good module into %1").arg(port));
        buttons.silent = Button(this, QStringLiteral("Silent"),
                                QStringLiteral("Plug a silent module into %1").arg(port));
        buttons.wrongByte =
            Button(this, QStringLiteral("Wrong byte"),
                   QStringLiteral("Plug a module that answers a wrong byte into %1").arg(port));
        buttons.pull = Button(this, QStringLiteral("Pull"),
                              QStringLiteral("Pull the module out of %1").arg(port));
        const int row = static_cast<int>(i);
        layout->addWidget(name, row, 0);
        layout->addWidget(buttons.good, row, 1);
        layout->addWidget(buttons.silent, row, 2);
        layout->addWidget(buttons.wrongByte, row, 3);
        layout->addWidget(buttons.pull, row, 4);
        // Pushed once per port in the order of `tray_.ports`, so that one index serves both
        // vectors; `ConnectEvents` relies on it.
        Ports.push_back(buttons);
    }
    NextSerial = new QLabel(this);
    NextSerial->setObjectName(QStringLiteral("NextSerial"));
    NextSerial->setTextFormat(Qt::PlainText);
    // The row after the last port, across all five columns: with 3 ports in rows 0 to 2 it is row
    // 3.
    layout->addWidget(NextSerial, static_cast<int>(tray_.ports.size()), 0, 1, 5);
    ShowNextSerial();
    ConnectEvents();
}

QWidget *DemoTrayPanel::First() const { return Ports.empty() ? nullptr : Ports.front().good; }

QWidget *DemoTrayPanel::Last() const { return Ports.empty() ? nullptr : Ports.back().pull; }

void DemoTrayPanel::ConnectEvents()
{
    for (std::size_t i = 0; i < Ports.size(); ++i) {
        const PortButtons &b = Ports[i];
        connect(b.good, &QPushButton::clicked, this,
                [this, i] { PlugInClick(i, DemoModule::Good); });
        connect(b.silent, &QPushButton::clicked, this,
                [this, i] { PlugInClick(i, DemoModule::Silent); });
        connect(b.wrongByte, &QPushButton::clicked, this,
                [this, i] { PlugInClick(i, DemoModule::WrongByte); });
        connect(b.pull, &QPushButton::clicked, this, [this, i] { PullClick(i); });
    }
}

void DemoTrayPanel::PlugInClick(std::size_t port, DemoModule module)
{
    // Calling an empty `std::function` throws, so a tray without this function ignores the click.
    if (tray_.plugIn)
        tray_.plugIn(port, module);
    ShowNextSerial();
}

void DemoTrayPanel::PullClick(std::size_t port)
{
    if (tray_.pull)
        tray_.pull(port);
}

void DemoTrayPanel::ShowNextSerial()
{
    if (tray_.nextSerialNumber)
        NextSerial->setText(QStringLiteral("The next module plugged in has the serial number %1.")
                                .arg(tray_.nextSerialNumber()));
}

} // namespace Station
