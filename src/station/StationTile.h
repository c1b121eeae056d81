#pragma once
// One slot's tile: its name, its state in letters read from a metre away
// beside a drawn sign (colour is never the only sign), the serial number,
// the time and, for FAIL and ERROR, what went wrong. Screen readers get the
// same as the tile's name and description, announced when it changes.

#include "StationBoard.h"

#include <QFrame>

class QLabel;

namespace Station {

// The state's sign, drawn (no font needed): a ring for empty, three dots
// for testing, a tick, a cross, an exclamation mark.
class StateSign : public QWidget {
public:
    explicit StateSign(QWidget *parent = nullptr);
    void SetState(TileState state);
    TileState State() const { return state_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TileState state_ = TileState::Empty;
};

class StationTile : public QFrame {
public:
    explicit StationTile(QWidget *parent = nullptr);

    // Shows `tile`; `recording` adds whether the verdict was kept. Tells
    // assistive technologies when the state changed (an alert for FAIL and
    // ERROR).
    void Show(const Tile &tile, bool recording);

    // Controls, for the tests to read as a person does.
    QLabel *NameLabel = nullptr;
    StateSign *Sign = nullptr;
    QLabel *StateLabel = nullptr;
    QLabel *SerialLabel = nullptr;
    QLabel *TimeLabel = nullptr;
    QLabel *DetailLabel = nullptr;
    QLabel *KeptLabel = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString shownName_;
};

// "recorded", "waits for upload", "not recorded"; empty when not asked.
QString KeptText(Kept kept);

} // namespace Station
