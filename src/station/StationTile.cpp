/*
 * Show turns one board Tile into what a person sees and hears: colours, a drawn sign, the state's
 * word, text lines that hide when empty, and the accessible name and description. The colours go
 * into the tile's own palette, which its labels and StateSign inherit, so the sign paints with the
 * text colour Show has set. Font sizes depend on the tile's size alone and are worked out in
 * resizeEvent, not in Show. shownName_ keeps the last name given to screen readers, so showing the
 * same state again announces nothing.
 */
#include "StationTile.h"

#include "DeviceNames.h"

#include <QAccessible>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace Station {

namespace {

struct Look {
    QColor background;
    QColor text;
};

// Dark backgrounds under white letters (contrast of 4.5 and more), a light
// one for an empty slot.
Look LookOf(TileState state)
{
    // Error leaves the switch for the return at the end, so a value outside the enumerators gets
    // the same look and each path returns one.
    switch (state) {
    case TileState::Empty:
        return {QColor(0xe0, 0xe0, 0xe0), QColor(0x30, 0x30, 0x30)};
    case TileState::Testing:
        return {QColor(0x15, 0x65, 0xc0), Qt::white};
    case TileState::Pass:
        return {QColor(0x1b, 0x6e, 0x33), Qt::white};
    case TileState::Fail:
        return {QColor(0xb7, 0x1c, 0x1c), Qt::white};
    case TileState::Error:
        break;
    }
    return {QColor(0x8a, 0x3b, 0x00), Qt::white};
}

// Device names and error texts go in as they are, never as markup.
QLabel *PlainLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QString TimeText(std::chrono::system_clock::time_point at)
{
    // The system clock's tick differs between platforms, while QDateTime takes whole milliseconds.
    // The text comes out in local time.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

// Error counts as a verdict too: the test is over, so its time is shown without "since" and what
// became of its record may be shown.
bool IsVerdict(TileState state)
{
    return state == TileState::Pass || state == TileState::Fail || state == TileState::Error;
}

} // namespace

QString KeptText(Kept kept)
{
    // NotAsked gives an empty text, which makes Show hide the line.
    switch (kept) {
    case Kept::NotAsked:
        break;
    case Kept::Recorded:
        return QStringLiteral("recorded");
    case Kept::WaitsForUpload:
        return QStringLiteral("waits for upload");
    case Kept::NotRecorded:
        return QStringLiteral("not recorded");
    }
    return {};
}

StateSign::StateSign(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(32, 32);
    // The width is fixed because resizeEvent sets it to go with the letters; the height follows
    // the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void StateSign::SetState(TileState state)
{
    state_ = state;
    // Only asks for a repaint; the sign is drawn later, from the event loop, with the state held
    // by then.
    update();
}

void StateSign::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The sign fills nine tenths of the shorter side, centred, which leaves room for the thick pen
    // at the edges. A sign of 32 by 32 gives a side of 28.8 and a box that starts at 1.6.
    const qreal side = std::min(width(), height()) * 0.9;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    // An eighth of the side, but at least 3, so that a small sign stays visible: a side of 28.8
    // gives 3.6. The round cap is what makes drawPoint leave a round dot as wide as the pen.
    QPen pen(palette().color(QPalette::WindowText), std::max<qreal>(3, side / 8), Qt::SolidLine,
             Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Takes fractions of the box, with y counted downwards from the top, so that the shapes below
    // scale with the tile.
    const auto at = [&box](qreal x, qreal y) {
        return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };
    switch (state_) {
    case TileState::Empty:
        painter.drawEllipse(box.adjusted(side / 6, side / 6, -side / 6, -side / 6));
        break;
    case TileState::Testing:
        for (const qreal x : {0.2, 0.5, 0.8})
            painter.drawPoint(at(x, 0.5));
        break;
    case TileState::Pass: {
        QPainterPath tick(at(0.12, 0.55));
        tick.lineTo(at(0.4, 0.82));
        tick.lineTo(at(0.9, 0.18));
        painter.drawPath(tick);
        break;
    }
    case TileState::Fail:
        painter.drawLine(at(0.18, 0.18), at(0.82, 0.82));
        painter.drawLine(at(0.82, 0.18), at(0.18, 0.82));
        break;
    case TileState::Error:
        // The stem ends at 0.62 and the dot's centre is at 0.88. With a pen of 0.125 of the side,
        // the round ends still leave a gap of about 0.135 between them.
        painter.drawLine(at(0.5, 0.1), at(0.5, 0.62));
        painter.drawPoint(at(0.5, 0.88));
        break;
    }
}

StationTile::StationTile(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setAutoFillBackground(true);
    // Reached with Tab, so that a screen reader's user can go from tile to
    // tile.
    setFocusPolicy(Qt::TabFocus);
    setMinimumSize(150, 150);

    NameLabel = PlainLabel(this, "SlotName");
    Sign = new StateSign(this);
    Sign->setObjectName(QStringLiteral("StateSign"));
    StateLabel = PlainLabel(this, "State");
    // The state is one word: it stays on one line, level with the middle of the sign.
    StateLabel->setWordWrap(false);
    StateLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SerialLabel = PlainLabel(this, "SerialNumber");
    TimeLabel = PlainLabel(this, "Time");
    DetailLabel = PlainLabel(this, "Detail");
    KeptLabel = PlainLabel(this, "Kept");
    // Bold is set once here; resizeEvent starts from each label's present font and changes its
    // size only, so the weight lasts.
    QFont bold = NameLabel->font();
    bold.setBold(true);
    NameLabel->setFont(bold);
    StateLabel->setFont(bold);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NameLabel);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(Sign);
    stateRow->addWidget(StateLabel, 1);
    layout->addLayout(stateRow);
    layout->addWidget(SerialLabel);
    layout->addWidget(TimeLabel);
    layout->addWidget(DetailLabel);
    layout->addWidget(KeptLabel);
    layout->addStretch();
}

void StationTile::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    // Where the keyboard is, seen as well as heard.
    setLineWidth(5);
}

void StationTile::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    setLineWidth(1);
}

void StationTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The state grows with the tile; at the smallest tile its letters are
    // still about 8 mm high on a common screen.
    QFont state = StateLabel->font();
    // Bounded by the width as well as the height, so that the word fits its line. A tile 320 wide
    // and 300 high gives min(60, 53) = 53; one of 150 by 150 gives 25, raised to 30.
    state.setPixelSize(std::clamp(std::min(height() / 5, width() / 6), 30, 120));
    StateLabel->setFont(state);
    // The sign keeps pace with the letters: 61 wide beside letters of 53.
    Sign->setFixedWidth(state.pixelSize() + 8);
    QFont name = NameLabel->font();
    name.setPixelSize(std::clamp(height() / 12, 16, 40));
    NameLabel->setFont(name);
    for (QLabel *line : {SerialLabel, TimeLabel, DetailLabel, KeptLabel}) {
        QFont font = line->font();
        font.setPixelSize(std::clamp(height() / 16, 13, 28));
        line->setFont(font);
    }
}

void StationTile::Show(const Tile &tile, bool recording)
{
    const Look look = LookOf(tile.state);
    // Starts from the present palette, so that only the two roles set here change.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, look.background);
    colours.setColor(QPalette::WindowText, look.text);
    setPalette(colours);

    const bool verdict = IsVerdict(tile.state);
    QString state = StateWord(tile.state);
    NameLabel->setText(tile.name);
    Sign->SetState(tile.state);
    StateLabel->setText(state);
    // An empty slot shows no serial number, even if the tile still holds one.
    const QString serial = tile.state == TileState::Empty || tile.serialNumber.empty()
                               ? QString()
                               : DeviceNames::ForWindow(tile.serialNumber);
    SerialLabel->setText(serial);
    QString time;
    // For a test in progress the time is its start, "since 14:03:07"; for a verdict it stands
    // alone.
    if (tile.state != TileState::Empty)
        time = (verdict ? QString() : QStringLiteral("since ")) + TimeText(tile.at);
    if (tile.pulled && tile.state != TileState::Empty)
        time += QStringLiteral(" · pulled");
    TimeLabel->setText(time);
    const QString detail =
        tile.state == TileState::Fail || tile.state == TileState::Error ? tile.detail : QString();
    DetailLabel->setText(detail);
    // What became of the record is shown only where recording is on and the test is over.
    const QString kept = recording && verdict ? KeptText(tile.kept) : QString();
    KeptLabel->setText(kept);
    for (QLabel *line : {SerialLabel, TimeLabel, DetailLabel, KeptLabel})
        line->setVisible(!line->text().isEmpty());

    // What a screen reader says of the tile: its name carries the state, so
    // that moving to it or hearing it change says the one thing that
    // matters; the rest is its description.
    const QString name = QStringLiteral("Slot %1: %2").arg(tile.name, state);
    QStringList description;
    for (const QString &part :
         {serial.isEmpty() ? QString() : QStringLiteral("serial number ") + serial, time, detail,
          kept})
        if (!part.isEmpty())
            description << part;
    // Set before the early return below, so that a new time or detail reaches the description even
    // when the name stays the same and nothing is announced.
    setAccessibleDescription(description.join(QStringLiteral(", ")));
    if (name == shownName_)
        return;
    shownName_ = name;
    setAccessibleName(name);
    // Reached only when the name has changed, so a failed tile that is shown again raises no
    // second alert. The name is already set when the alert goes out, so a screen reader that asks
    // for it gets the new state.
    if (tile.state == TileState::Fail || tile.state == TileState::Error) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

} // namespace Station
