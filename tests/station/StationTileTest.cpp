// A tile as a person and a screen reader meet it: the state in words, a
// drawn sign and a colour for each state, names from the device shown as
// plain text, and a change announced (an alert for FAIL and ERROR); the
// window: eight tiles on a 1366x768 screen, tiles that grow with it, the
// keyboard's way through it.

#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "StationWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Station::StationTile;
using Station::Tile;
using Station::TileState;

// What an assistive technology was told, in order.
std::vector<std::pair<QObject *, QAccessible::Event>> told;

// Qt takes a plain function pointer here, which can capture nothing, so the events go to a list
// outside the fixture. Just the object and the type are copied, as the event itself need not
// outlive the call.
void Listen(QAccessibleEvent *event) { told.emplace_back(event->object(), event->type()); }

QPlatformAccessibility *Platform()
{
    return QGuiApplicationPrivate::platformIntegration()->accessibility();
}

// Catches Qt's accessibility events in place of a screen reader. Each test starts with an empty
// list, and TearDown takes the handler out again so that later tests are not listened to.
class StationTileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceAccess::UseDriver(&SimulatedDriver::Driver());
        told.clear();
        QAccessible::installUpdateHandler(Listen);
        // Accessibility normally stays off until an assistive technology asks for it. Turning it
        // on by hand lets code that checks QAccessible::isActive() behave as if one were there.
        Platform()->setActive(true);
    }
    void TearDown() override
    {
        Platform()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        DeviceAccess::ResetState();
    }

    // Counts events sent for exactly this object, so one sent for a label inside a tile is not
    // taken for the tile's own.
    int Told(QObject *object, QAccessible::Event type) const
    {
        return static_cast<int>(std::count(told.begin(), told.end(), std::pair{object, type}));
    }
};

TEST_F(StationTileTest, EveryStateHasItsWordSignAndColourAndIsAnnounced)
{
    StationTile tile;
    tile.resize(300, 300);
    tile.show();
    Tile shown;
    shown.name = QStringLiteral("A");
    shown.serialNumber = "UMD00001";
    shown.detail = QStringLiteral("byte 9 is 0x38, 0x39 expected");
    const struct {
        TileState state;
        const char *word;
        bool alert;
    } cases[] = {
        {TileState::Empty, "empty", false}, {TileState::Testing, "testing", false},
        {TileState::Pass, "PASS", false},   {TileState::Fail, "FAIL", true},
        {TileState::Error, "ERROR", true},
    };
    std::set<QRgb> colours;
    // One tile goes through all the states, with the same serial number and detail each time. The
    // tile itself therefore has to leave the detail out unless the state is FAIL or ERROR, and the
    // serial number out when the slot is empty, even though both are still in the data.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        told.clear();
        shown.state = c.state;
        tile.Show(shown, false);
        EXPECT_EQ(tile.StateLabel->text(), QString::fromLatin1(c.word));
        EXPECT_EQ(tile.Sign->State(), c.state);
        colours.insert(tile.palette().color(QPalette::Window).rgb());
        // Qt caches this interface and owns it, so the test must not delete it.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&tile);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Slot A: ") + c.word);
        EXPECT_GE(Told(&tile, QAccessible::NameChanged), 1);
        // Exactly one, as a second alert would have the same failure read out twice. A changed
        // name may be announced more than once.
        EXPECT_EQ(Told(&tile, QAccessible::Alert), c.alert ? 1 : 0);
        const bool failed = c.state == TileState::Fail || c.state == TileState::Error;
        EXPECT_EQ(tile.DetailLabel->text(), failed ? shown.detail : QString());
        EXPECT_EQ(face->text(QAccessible::Description).contains(shown.detail), failed);
        EXPECT_EQ(face->text(QAccessible::Description).contains(QStringLiteral("UMD00001")),
                  c.state != TileState::Empty);
    }
    // A set keeps equal colours once, so five entries mean that no two states share a background.
    EXPECT_EQ(colours.size(), std::size(cases));

    // The same state again says nothing new.
    told.clear();
    // shown still holds ERROR from the last round, the case where a repeat would raise another
    // alert.
    tile.Show(shown, false);
    EXPECT_EQ(Told(&tile, QAccessible::NameChanged), 0);
    EXPECT_EQ(Told(&tile, QAccessible::Alert), 0);
}

TEST_F(StationTileTest, ShowsPulledTheRecordAndNamesFromTheDeviceAsPlainText)
{
    StationTile tile;
    Tile shown;
    shown.name = QStringLiteral("<b>A</b>");
    shown.state = TileState::Pass;
    shown.serialNumber = "<img src=x>\nUMD";
    shown.pulled = true;
    shown.kept = Station::Kept::NotRecorded;
    tile.Show(shown, true);
    // QLabel's default format guesses, and would render a name such as <b>A</b> as bold. Checking
    // the format covers texts this test does not try.
    EXPECT_EQ(tile.NameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile.SerialLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile.DetailLabel->textFormat(), Qt::PlainText);
    // Markup stays text, and the line end cannot make two lines of one name.
    EXPECT_EQ(tile.SerialLabel->text(), QStringLiteral(R"(<img src=x>\x0aUMD)"));
    EXPECT_TRUE(tile.TimeLabel->text().endsWith(QStringLiteral("pulled")));
    EXPECT_EQ(tile.KeptLabel->text(), QStringLiteral("not recorded"));
    // kept still says NotRecorded; just the second argument changes, and it alone has to empty the
    // label.
    tile.Show(shown, false);
    EXPECT_TRUE(tile.KeptLabel->text().isEmpty()) << "nothing said of records not asked for";
}

// Names the slots by letter in port order: i = 1 gives A on 1-1.1 and i = 8 gives H on 1-1.8.
Station::StationBoard EightSlots()
{
    std::vector<std::pair<QString, QString>> slotNames;
    for (int i = 1; i <= 8; ++i)
        slotNames.emplace_back(QString(QChar('A' + i - 1)), QStringLiteral("1-1.%1").arg(i));
    return Station::StationBoard(slotNames);
}

TEST_F(StationTileTest, EightTilesFitA1366x768ScreenAndGrowWithTheWindow)
{
    Station::StationWindow window({}, std::nullopt, false);
    window.ShowBoard(EightSlots());
    ASSERT_EQ(window.Tiles.size(), 8u);
    // The screen less a task bar and the window's frame and title.
    const QSize needed = window.minimumSizeHint();
    // 16 pixels go to the frame, 48 to the task bar and 40 to the title, which leaves 1350 by 680.
    // A larger minimum would keep the window from shrinking to that size.
    EXPECT_LE(needed.width(), 1366 - 16);
    EXPECT_LE(needed.height(), 768 - 48 - 40);

    window.resize(1366 - 16, 768 - 48 - 40);
    window.show();
    // Lets the pending resize and layout events run; sizes read before this could be those from
    // before the layout.
    QApplication::processEvents();
    const QSize small = window.Tiles[0]->size();
    const int smallLetters = window.Tiles[0]->StateLabel->font().pixelSize();
    std::set<int> rows;
    for (const StationTile *tile : window.Tiles) {
        // Tile positions are relative to the parent widget, so the corner is mapped to the window
        // before the two are compared.
        EXPECT_TRUE(window.rect().contains(tile->mapTo(&window, tile->rect().bottomRight())));
        rows.insert(tile->y());
    }
    EXPECT_EQ(rows.size(), 2u) << "two rows of four";
    EXPECT_GE(smallLetters, 30) << "read from a metre away";

    window.resize(1900, 1000);
    QApplication::processEvents();
    EXPECT_GT(window.Tiles[0]->width(), small.width());
    EXPECT_GT(window.Tiles[0]->height(), small.height());
    EXPECT_GT(window.Tiles[0]->StateLabel->font().pixelSize(), smallLetters);
}

TEST_F(StationTileTest, TheKeyboardReachesEverythingFromTheLabelField)
{
    int newBatches = 0;
    QStringList labels;
    Station::DemoTray tray;
    tray.ports = {QStringLiteral("1-1.1"), QStringLiteral("1-1.2")};
    Station::StationWindow window({[&labels](const QString &label) { labels << label; },
                                   [&newBatches] { ++newBatches; }, nullptr},
                                  tray, false);
    window.ShowBoard(EightSlots());
    window.show();
    window.activateWindow();
    // Focus belongs to the active window. Without the wait focusWidget() could still be null, and
    // the checks and key presses below would have nothing to work on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), window.LabelField);

    // A scanner types the line and Enter.
    QTest::keyClicks(window.LabelField, QStringLiteral("UMD00007"));
    QTest::keyClick(window.LabelField, Qt::Key_Return);
    // Comparing the whole list also shows that the callback ran once, and that the Enter is not
    // part of the label.
    EXPECT_EQ(labels, QStringList{QStringLiteral("UMD00007")});
    EXPECT_TRUE(window.LabelField->text().isEmpty()) << "ready for the next scan";

    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(newBatches, 1);
    // Clicking leaves the focus where the scanner types.
    QTest::mouseClick(window.NewBatchButton, Qt::LeftButton);
    // This click must not count as a new batch: the shortcut made one and the button the second,
    // so the total stays at 2.
    QTest::mouseClick(window.DemoPanel->Ports[0].good, Qt::LeftButton);
    EXPECT_EQ(newBatches, 2);
    EXPECT_EQ(QApplication::focusWidget(), window.LabelField);

    // The expected round of the Tab key, starting from the label field: the button, eight tiles,
    // four buttons for each demo port, then the field again. With two ports that is 1 + 8 + 8 + 1
    // = 18 presses. A widget added to the window that takes Tab focus needs its place here.
    std::vector<QWidget *> order{window.NewBatchButton};
    order.insert(order.end(), window.Tiles.begin(), window.Tiles.end());
    for (const auto &port : window.DemoPanel->Ports)
        order.insert(order.end(), {port.good, port.silent, port.wrongByte, port.pull});
    order.push_back(window.LabelField);
    for (QWidget *next : order) {
        // Each press goes to whatever has the focus now, so one widget out of order makes the
        // steps after it fail too; the first failure is the one to read.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << next->accessibleName().toStdString() << " expected, "
            << QApplication::focusWidget()->accessibleName().toStdString() << " has the focus";
    }
    QTest::keyClick(window.NewBatchButton, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.LabelField);
    // A new batch from anywhere: the next scan goes to the label field.
    window.Tiles[3]->setFocus();
    QTest::keyClick(window.Tiles[3], Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.LabelField);
}

} // namespace
