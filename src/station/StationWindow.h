#pragma once
// The station window: the scanned label's field, the batch's counts and its
// New batch button, a grid of tiles (one per slot) that grows with the
// window, the demo's tray where there is one, and a status bar. It shows
// what the board holds and hands what the person does to its hooks; it
// decides nothing itself.

#include "DemoTrayPanel.h"
#include "StationBoard.h"
#include "StationTile.h"

#include <QMainWindow>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Station {

struct WindowHooks {
    std::function<void(const QString &label)> labelScanned;
    std::function<void()> newBatch;
    // The window is asked to close: the run stops its tests first.
    std::function<void()> closing;
};

class StationWindow : public QMainWindow {
public:
    StationWindow(WindowHooks hooks, std::optional<DemoTray> demoTray, bool recording,
                  QWidget *parent = nullptr);

    // Shows every tile, the label waiting and the counts.
    void ShowBoard(const StationBoard &board);
    void ShowTile(const StationBoard &board, std::size_t index);
    void ShowCounts(const StationBoard &board);
    void ShowMessage(const QString &message);
    // Lets the next close through (the run has stopped its tests).
    void AllowClose() { closingAllowed_ = true; }

    // Controls, named as the handlers refer to them.
    QLineEdit *LabelField = nullptr;
    QLabel *LabelWaiting = nullptr;
    QLabel *Counts = nullptr;
    QPushButton *NewBatchButton = nullptr;
    QWidget *TileArea = nullptr;
    std::vector<StationTile *> Tiles;
    DemoTrayPanel *DemoPanel = nullptr;

    // Handlers.
    void LabelEntered();
    void NewBatchClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls(std::optional<DemoTray> demoTray);
    void ConnectEvents();
    void PlaceTiles(std::size_t count);
    void OrderTabs();

    WindowHooks hooks_;
    bool recording_;
    QGridLayout *grid_ = nullptr;
    bool closingAllowed_ = false;
};

// "tested 5, passed 3, failed 1, erred 1, first-pass yield 75 % (3 of 4)"
QString CountsText(const BatchCounts &counts);

} // namespace Station
