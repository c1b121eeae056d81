#include "u_main.h"

#include "Cp1250.h"
#include "DeviceAccess.h"
#include "DeviceNames.h"
#include "EventHook.h"
#include "FormFonts.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>

#include <algorithm>

bool ModuleOpen = false;
TFtdiForm *FtdiForm = nullptr;

namespace {

QPlainTextEdit *MakeMemo(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setGeometry(geometry);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control, as in any form.
    memo->setTabChangesFocus(true);
    return memo;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text,
                        const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Texts reach a text field zero-terminated: the line ends before the first
// zero byte, and a text that starts with one adds nothing.
void AddZeroTerminatedLine(QPlainTextEdit *memo, const unsigned char *bytes, std::size_t count)
{
    const std::size_t length = static_cast<std::size_t>(std::find(bytes, bytes + count, 0) - bytes);
    if (length == 0)
        return;
    memo->appendPlainText(Cp1250::ToQString(bytes, length));
}

QString CountText(const QString &label, std::uint32_t count)
{
    return label + QString::number(static_cast<std::int32_t>(count));
}

} // namespace

TFtdiForm::TFtdiForm(QWidget *parent) : QMainWindow(parent)
{
    CreateControls();
    ConnectEvents();
    FormCreate();
}

void TFtdiForm::CreateControls()
{
    setObjectName(QStringLiteral("FtdiForm"));
    setWindowTitle(QStringLiteral("Testowa transmisja z użyciem D2XX"));
    // The frame goes at 219, 154; the inner area is 625 x 310, which the
    // window manager's frame brings to about 633 x 337.
    move(219, 154);
    resize(625, 310);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setFont(FormFonts::FormFont());

    // The controls keep their places when the window grows; when it shrinks
    // below their extent, scroll bars bring the rest into view.
    auto *clientArea = new QScrollArea(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    clientArea->setFrameShape(QFrame::NoFrame);
    clientArea->setFocusPolicy(Qt::NoFocus);
    clientArea->setWidgetResizable(true);
    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("Client"));
    client->setMinimumSize(617, 273);
    clientArea->setWidget(client);
    setCentralWidget(clientArea);

    DevMemo = MakeMemo(client, "DevMemo", QRect(8, 8, 185, 89));
    BT_List = MakeButton(client, "BT_List", QStringLiteral("Devices"), QRect(8, 104, 75, 25));
    BT_open = MakeButton(client, "BT_open", QStringLiteral("Open"), QRect(232, 8, 75, 25));
    BT_close = MakeButton(client, "BT_close", QStringLiteral("Close"), QRect(328, 8, 75, 25));
    BT_Send = MakeButton(client, "BT_Send", QStringLiteral("Send"), QRect(536, 8, 75, 25));
    RcvMemo = MakeMemo(client, "RcvMemo", QRect(96, 104, 521, 169));

    StatBar = new QStatusBar(this);
    StatBar->setObjectName(QStringLiteral("StatBar"));
    StatBar->setFixedHeight(19);
    StatBar->setSizeGripEnabled(true);
    StatBar->setFont(FormFonts::StatusBarFont(StatBar));
    setStatusBar(StatBar);
    StatBar->showMessage(QStringLiteral("Start programu"));
    // Which driver the run talks to the module through, for whoever asks.
    if (const DriverTable *driver = DeviceAccess::CurrentDriver(); driver != nullptr)
        StatBar->setToolTip(QString::fromUtf8(driver->name));

    // Screen readers tell the controls apart by these, not by their places.
    // A null name leaves the control its own: the status bar's is its current
    // message, which Qt announces as a name change whenever it changes.
    const struct {
        QWidget *control;
        const char *name;
        const char *description;
    } accessible[] = {
        {DevMemo, "Devices and transfer counts",
         "The first module found, and the byte counts of each Send"},
        {BT_List, "Devices", "Count the attached modules and show the first one"},
        {BT_open, "Open", "Open the module and set up its link"},
        {BT_close, "Close", "Close the module"},
        {BT_Send, "Send", "Send the 32-byte test block and read the answer"},
        {RcvMemo, "Received bytes", "The bytes that came back, one line for each Send"},
        {StatBar, nullptr, "What happened last"},
    };
    for (const auto &a : accessible) {
        if (a.name != nullptr)
            a.control->setAccessibleName(QString::fromLatin1(a.name));
        a.control->setAccessibleDescription(QString::fromLatin1(a.description));
    }

    setTabOrder(DevMemo, BT_List);
    setTabOrder(BT_List, BT_open);
    setTabOrder(BT_open, BT_close);
    setTabOrder(BT_close, BT_Send);
    setTabOrder(BT_Send, RcvMemo);
    DevMemo->setFocus();
}

void TFtdiForm::ConnectEvents()
{
    connect(BT_List, &QPushButton::clicked, this, &TFtdiForm::BT_ListClick);
    connect(BT_open, &QPushButton::clicked, this, &TFtdiForm::BT_openClick);
    connect(BT_close, &QPushButton::clicked, this, &TFtdiForm::BT_closeClick);
    connect(BT_Send, &QPushButton::clicked, this, &TFtdiForm::BT_SendClick);
    new EventHook(DevMemo->viewport(), QEvent::MouseButtonDblClick, [this] { DevMemoDblClick(); });
    new EventHook(RcvMemo->viewport(), QEvent::MouseButtonDblClick, [this] { RcvMemoDblClick(); });
    new EventHook(this, QEvent::Close, [this] { FormClose(); });
    // The status bar shows the last state only: the empty status tips of the
    // text fields' context menus would otherwise wipe it.
    new EventHook(this, QEvent::StatusTip, nullptr, EventHook::Swallow);
}

void TFtdiForm::FormCreate() { ModuleSetup::FillTestBlock(); }

void TFtdiForm::FormClose()
{
    if (ModuleOpen)
        DeviceAccess::CloseFTDevice();
}

void TFtdiForm::BT_ListClick()
{
    using namespace DeviceAccess;
    if (GetFTDeviceCount() == Status::Ok)
        StatBar->showMessage(QString::number(DeviceCount));
    // An earlier count still stands when the driver wrote none this time.
    if (DeviceCount == 0)
        return;
    GetFTDeviceDescription(0);
    QString line = DeviceNames::ForWindow(DeviceString);
    GetFTDeviceSerialNo(0);
    line += QStringLiteral("   ") + DeviceNames::ForWindow(DeviceString);
    DevMemo->clear();
    DevMemo->appendPlainText(line);
}

void TFtdiForm::BT_openClick()
{
    using namespace DeviceAccess;
    if (ModuleOpen)
        return;
    if (Open_USB_Device_By_Device_Description(ModuleDescription) != Status::Ok)
        return;
    StatBar->showMessage(QStringLiteral("Moduł usb otwarty"));
    ModuleOpen = true;
    // Each failure shows its own box; the module stays open so the user can
    // still try a transfer.
    ModuleSetup::SetUpLink();
}

void TFtdiForm::BT_closeClick()
{
    if (!ModuleOpen)
        return;
    DeviceAccess::CloseFTDevice();
    StatBar->showMessage(QStringLiteral("Moduł usb zamknięty"));
    ModuleOpen = false;
}

void TFtdiForm::BT_SendClick()
{
    using namespace DeviceAccess;
    if (!ModuleOpen)
        return;
    const std::uint32_t written = WriteFTDeviceBuffer(TestBlockSize);
    DevMemo->appendPlainText(CountText(QStringLiteral("Wysłano znaków :  "), written));
    const std::uint32_t received = ReadFTDeviceBuffer(TestBlockSize);
    DevMemo->appendPlainText(CountText(QStringLiteral("Odebrano znaków :  "), received));
    // Only what this read brought in: older bytes still in the buffer would
    // pass off an earlier answer as this one.
    AddZeroTerminatedLine(RcvMemo, ReceiveBuffer, std::min(received, TestBlockSize));
}

void TFtdiForm::DevMemoDblClick() { DevMemo->clear(); }

void TFtdiForm::RcvMemoDblClick() { RcvMemo->clear(); }
