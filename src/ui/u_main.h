#pragma once
// The tool's one window: four buttons that drive the device access layer, two
// text fields that show what came back, and a status bar with the last state.
// The window holds no logic of its own beyond deciding what to show.

#include "ModuleSetup.h"

#include <QMainWindow>

#include <cstdint>

class QPlainTextEdit;
class QPushButton;
class QStatusBar;

// True from a successful "Open" until "Close". Lives outside the window so
// that the open state belongs to the run, not to one window object.
extern bool ModuleOpen;

class TFtdiForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TFtdiForm(QWidget *parent = nullptr);

    // The window's fixed values, which the command-line test shares.
    static constexpr const char *ModuleDescription = ModuleSetup::ModuleDescription;
    static constexpr std::uint32_t TestBlockSize = ModuleSetup::TestBlockSize;
    static constexpr std::uint32_t ReadTimeoutMs = ModuleSetup::ReadTimeoutMs;
    static constexpr std::uint32_t WriteTimeoutMs = ModuleSetup::WriteTimeoutMs;
    static constexpr std::uint16_t BaudDivisor = ModuleSetup::BaudDivisor;

    // Controls, named as the handlers refer to them.
    QPlainTextEdit *DevMemo = nullptr;
    QPushButton *BT_List = nullptr;
    QStatusBar *StatBar = nullptr;
    QPushButton *BT_open = nullptr;
    QPushButton *BT_close = nullptr;
    QPushButton *BT_Send = nullptr;
    QPlainTextEdit *RcvMemo = nullptr;

    // Handlers.
    void FormCreate();
    void FormClose();
    void BT_ListClick();
    void BT_openClick();
    void BT_closeClick();
    void BT_SendClick();
    void DevMemoDblClick();
    void RcvMemoDblClick();

private:
    void CreateControls();
    void ConnectEvents();
};

// The window of the running tool; null when none is shown.
extern TFtdiForm *FtdiForm;
