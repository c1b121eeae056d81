/*
 * Builds the station's window and carries things both ways: the Show methods copy the board into
 * tiles and labels, while a scanned label, a new batch and a wish to close go out through hooks_.
 * The constructor creates the controls before it connects them, since ConnectEvents uses their
 * pointers. Tiles come later, when PlaceTiles first learns from a board how many slots there are.
 * Closing takes two steps: a close is refused and passed to the closing hook until AllowClose has
 * been called, and then the window must be closed again.
 */
#include "StationWindow.h"

#include "FormFonts.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

namespace Station {

namespace {

// Columns for `count` tiles: eight make two rows of four, which fit a
// 1366x768 screen; more go on in rows about as wide as the screen.
int ColumnsFor(std::size_t count)
{
    // Up to four tiles stand in one row. Zero still gives one column, because PlaceTiles divides
    // by the result.
    if (count <= 4)
        return static_cast<int>(std::max<std::size_t>(count, 1));
    if (count <= 8)
        return 4;
    // Aims at about twice as many columns as rows: 32 tiles give 8 columns and 4 rows, and 12 give
    // the root of 24, rounded up to 5 columns, in 3 rows.
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count) * 2)));
}

} // namespace

QString CountsText(const BatchCounts &counts)
{
    // No value means there is nothing to work a yield out from; a dash is shown then, not 0 %.
    const std::optional<double> yield = counts.FirstPassYield();
    const QString yieldText = yield ? QStringLiteral("%1 % (%2 of %3)")
                                          .arg(std::round(*yield * 1000) / 10)
                                          .arg(counts.firstPassed)
                                          .arg(counts.firstTests)
                                    : QStringLiteral("-");
    // The yield's text holds a percent sign of its own, so it is put in last, when no later arg()
    // can take part of it for a place marker.
    return QStringLiteral("tested %1, passed %2, failed %3, erred %4, first-pass yield %5")
        .arg(counts.tested)
        .arg(counts.passed)
        .arg(counts.failed)
        .arg(counts.erred)
        .arg(yieldText);
}

StationWindow::StationWindow(WindowHooks hooks, std::optional<DemoTray> demoTray, bool recording,
                             QWidget *parent)
    : QMainWindow(parent), hooks_(std::move(hooks)), recording_(recording)
{
    CreateControls(std::move(demoTray));
    ConnectEvents();
}

void StationWindow::CreateControls(std::optional<DemoTray> demoTray)
{
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(QStringLiteral("USB Module Tester: station"));
    resize(1280, 680);
    // The test window's sans-serif face (or its stand-in: never a serif one,
    // which is what Wine without its fonts falls back to), larger.
    QFont face = FormFonts::FormFont();
    face.setPointSize(10);
    setFont(face);
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);

    auto *top = new QHBoxLayout;
    auto *labelCaption = new QLabel(QStringLiteral("Scanned &label:"), central);
    LabelField = new QLineEdit(central);
    LabelField->setObjectName(QStringLiteral("LabelField"));
    LabelField->setAccessibleName(QStringLiteral("Scanned label"));
    LabelField->setAccessibleDescription(QStringLiteral(
        "A scanned serial number and Enter: the next module plugged in must have it"));
    // Makes the caption's Alt+L go to the field.
    labelCaption->setBuddy(LabelField);
    LabelWaiting = new QLabel(central);
    LabelWaiting->setObjectName(QStringLiteral("LabelWaiting"));
    // Shows scanned text, which must not be read as markup.
    LabelWaiting->setTextFormat(Qt::PlainText);
    NewBatchButton = new QPushButton(QStringLiteral("&New batch"), central);
    NewBatchButton->setObjectName(QStringLiteral("NewBatch"));
    NewBatchButton->setAutoDefault(false);
    NewBatchButton->setAccessibleDescription(QStringLiteral("Start the counts again (Ctrl+N)"));
    top->addWidget(labelCaption);
    top->addWidget(LabelField, 1);
    top->addWidget(LabelWaiting, 1);
    top->addWidget(NewBatchButton);
    column->addLayout(top);

    Counts = new QLabel(central);
    Counts->setObjectName(QStringLiteral("Counts"));
    Counts->setAccessibleName(QStringLiteral("Batch"));
    QFont countsFont = Counts->font();
    countsFont.setPixelSize(20);
    Counts->setFont(countsFont);
    column->addWidget(Counts);

    TileArea = new QWidget(central);
    TileArea->setObjectName(QStringLiteral("Tiles"));
    grid_ = new QGridLayout(TileArea);
    grid_->setSpacing(8);
    column->addWidget(TileArea, 1);

    // Without a demo tray DemoPanel stays null, which OrderTabs checks.
    if (demoTray) {
        DemoPanel = new DemoTrayPanel(std::move(*demoTray), central);
        column->addWidget(DemoPanel);
    }
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatBar"));
    // A scan goes into the field from the start, with no click needed.
    LabelField->setFocus();
}

void StationWindow::ConnectEvents()
{
    connect(LabelField, &QLineEdit::returnPressed, this, &StationWindow::LabelEntered);
    connect(NewBatchButton, &QPushButton::clicked, this, &StationWindow::NewBatchClick);
    auto *newBatch = new QShortcut(QKeySequence(QStringLiteral("Ctrl+N")), this);
    connect(newBatch, &QShortcut::activated, this, &StationWindow::NewBatchClick);
    auto *label = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
    connect(label, &QShortcut::activated, LabelField, [this] { LabelField->setFocus(); });
}

// Enter in an empty field calls the hook too, with an empty text. The field is cleared in any
// case, so that the next scan does not run on from this one.
void StationWindow::LabelEntered()
{
    if (hooks_.labelScanned)
        hooks_.labelScanned(LabelField->text());
    LabelField->clear();
}

void StationWindow::NewBatchClick()
{
    if (hooks_.newBatch)
        hooks_.newBatch();
    // The scanner types into whatever has the focus.
    LabelField->setFocus();
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // Without a closing hook there is nobody to call AllowClose, so the window closes at once.
    if (closingAllowed_ || !hooks_.closing) {
        event->accept();
        return;
    }
    // Closed once the tests in progress have ended (each child closes its
    // module): see AllowClose.
    event->ignore();
    // Each further try to close before AllowClose calls the hook again, so the hook must bear
    // being called more than once.
    hooks_.closing();
}

void StationWindow::PlaceTiles(std::size_t count)
{
    // The layout depends on the number of tiles alone, so the usual update of a tile's content
    // stops here.
    if (Tiles.size() == count)
        return;
    while (Tiles.size() < count) {
        // TileArea owns the tile; Tiles only points to it.
        auto *tile = new StationTile(TileArea);
        tile->setObjectName(QStringLiteral("Tile%1").arg(Tiles.size() + 1));
        Tiles.push_back(tile);
    }
    // The number of columns may change with the count, so tiles already in the grid are placed
    // again as well. Going from 8 to 9 tiles changes 4 columns to 5, and the fifth tile moves from
    // the start of the second row to the end of the first.
    const int columns = ColumnsFor(count);
    for (std::size_t i = 0; i < Tiles.size(); ++i)
        grid_->addWidget(Tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    // Equal stretch keeps the columns equally wide as the window grows.
    for (int c = 0; c < columns; ++c)
        grid_->setColumnStretch(c, 1);
    // A new widget joins the end of the Tab order, behind the demo's buttons, so the order is set
    // again.
    OrderTabs();
}

void StationWindow::OrderTabs()
{
    // The order runs from the label's field to New batch, the tiles and then each demo port's
    // buttons. setTabOrder links two widgets at a time, so each pair must start where the last one
    // ended.
    QWidget *previous = LabelField;
    std::vector<QWidget *> order{NewBatchButton};
    order.insert(order.end(), Tiles.begin(), Tiles.end());
    if (DemoPanel != nullptr)
        for (const DemoTrayPanel::PortButtons &b : DemoPanel->Ports)
            order.insert(order.end(), {b.good, b.silent, b.wrongByte, b.pull});
    for (QWidget *next : order) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void StationWindow::ShowBoard(const StationBoard &board)
{
    // Comes first, so that there is a tile for each index used below.
    PlaceTiles(board.Tiles().size());
    for (std::size_t i = 0; i < board.Tiles().size(); ++i)
        Tiles[i]->Show(board.Tiles()[i], recording_);
    ShowCounts(board);
}

void StationWindow::ShowTile(const StationBoard &board, std::size_t index)
{
    PlaceTiles(board.Tiles().size());
    // Only this tile changes; the counts and the waiting label need ShowCounts. at() throws for an
    // index that has no tile.
    Tiles.at(index)->Show(board.Tiles()[index], recording_);
}

void StationWindow::ShowCounts(const StationBoard &board)
{
    Counts->setText(CountsText(board.Batch()));
    const std::optional<QString> &label = board.WaitingLabel();
    // Emptied when no label waits, so that an earlier one does not stay on show.
    LabelWaiting->setText(label ? QStringLiteral("next module must be %1").arg(*label) : QString());
}

// No timeout is given, so the message does not go away by itself.
void StationWindow::ShowMessage(const QString &message) { statusBar()->showMessage(message); }

} // namespace Station
