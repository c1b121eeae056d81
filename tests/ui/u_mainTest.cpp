// The test window, driven the way a person drives it: real clicks and
// double-clicks on the real window, against the simulated module.

#include "u_main.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "WindowClicks.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using SimulatedDriver::Answer;
using SimulatedDriver::Call;
using SimulatedDriver::Module;

// Readable failure messages for texts.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using WindowClicks::Click;
using WindowClicks::Lines;

// What the window shows for a default Module: description, three spaces, serial number.
const QString DeviceLine = QStringLiteral("uniwersalny modul usb   UMU00001");
// The 32 characters from 0x30 ('0') to 0x4F ('O'). Send writes this block, and a default module
// answers with the same bytes.
const QString TestBlock = QStringLiteral("0123456789:;<=>?@ABCDEFGHIJKLMNO");
const QString Sent32 = QStringLiteral("Wysłano znaków :  32");
const QString Received32 = QStringLiteral("Odebrano znaków :  32");

// Describes a module by how it answers. Its names keep their defaults, because the window opens by
// description and would not find it under another one. The reply matters for Answer::Fixed and the
// partial count for Answer::Partial.
Module ModuleAnswering(Answer answer, std::vector<std::uint8_t> reply = {},
                       std::uint32_t partialCount = 0)
{
    Module module;
    module.answer = answer;
    module.fixedReply = std::move(reply);
    module.partialCount = partialCount;
    return module;
}

// Shows a real window on the simulated driver for each test and tears it down again. Tests act
// through clicks and keys, then compare three things: what the window shows, the error texts
// collected in errors, and the driver's call log. The layer's buffers, the simulated driver and
// ModuleOpen are shared by all tests in the program, so they are reset on both sides of a test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceAccess::ResetState();
        SimulatedDriver::Reset();
        ModuleOpen = false;
        DeviceAccess::UseDriver(&SimulatedDriver::Driver());
        // Takes the place of a modal box, which would hold up the click that caused it until
        // somebody closed it.
        DeviceAccess::SetErrorReporter(
            [this](const DeviceAccess::ErrorReport &report) { errors.push_back(report.text); });
        form = std::make_unique<TFtdiForm>();
        form->show();
        // Positions, sizes and clicks mean little before the window is on screen. A fatal failure
        // here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override
    {
        // The window has to go before the reporter and the driver state, since closing down may
        // still call the layer.
        form.reset();
        DeviceAccess::SetErrorReporter({});
        DeviceAccess::ResetState();
        SimulatedDriver::Reset();
        ModuleOpen = false;
    }

    // The click goes to the viewport because that child of the text field, and not its frame,
    // receives the mouse events.
    static void DoubleClick(QPlainTextEdit *memo)
    {
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
    }

    QString Status() const { return form->StatBar->currentMessage(); }

    // Opens through the button and then empties the log, so a later CallsMade() lists only what
    // the test itself caused. Driver state such as the open handle stays.
    void OpenModule()
    {
        Click(form->BT_open);
        ASSERT_TRUE(ModuleOpen);
        SimulatedDriver::ClearCallLog();
    }

    // Keeps only the kind of each logged call, in order, so a test can compare a whole sequence at
    // once.
    std::vector<Call> CallsMade() const
    {
        std::vector<Call> calls;
        for (const SimulatedDriver::CallRecord &record : SimulatedDriver::CallLog())
            calls.push_back(record.call);
        return calls;
    }

    std::unique_ptr<TFtdiForm> form;
    // Texts of the failed calls in the order they were reported. A test with two phases clears it
    // in between.
    std::vector<std::string> errors;
};

// --- Look and layout -----------------------------------------------------------

struct ControlRow {
    const char *name;
    QRect geometry; // inside the area above the status bar
    const char *text;
};

// Looks each control up by its object name and checks that it is the same object as the form's
// member, so neither a swapped name nor a swapped member goes unnoticed.
TEST_F(WindowTest, ControlsSitWhereTheFormPutsThemWithTheirNamesAndTexts)
{
    // clang-format off
    const ControlRow rows[] = {
        {"DevMemo", QRect(8, 8, 185, 89), ""},
        {"BT_List", QRect(8, 104, 75, 25), "Devices"},
        {"BT_open", QRect(232, 8, 75, 25), "Open"},
        {"BT_close", QRect(328, 8, 75, 25), "Close"},
        {"BT_Send", QRect(536, 8, 75, 25), "Send"},
        {"RcvMemo", QRect(96, 104, 521, 169), ""},
    };
    // clang-format on
    const QWidget *members[] = {form->DevMemo,  form->BT_List, form->BT_open,
                                form->BT_close, form->BT_Send, form->RcvMemo};
    // rows and members run in parallel: entry i of both must mean the same control, so a new
    // control goes into both at the same place.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        auto *widget = form->findChild<QWidget *>(QString::fromLatin1(rows[i].name));
        ASSERT_EQ(widget, members[i]);
        EXPECT_EQ(widget->geometry(), rows[i].geometry);
        // A row with a button compares its caption; the other rows must be text fields and start
        // empty.
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(rows[i].text));
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        } else {
            auto *memo = qobject_cast<QPlainTextEdit *>(widget);
            ASSERT_NE(memo, nullptr);
            EXPECT_TRUE(memo->toPlainText().isEmpty());
            EXPECT_FALSE(memo->isReadOnly());
            EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }
        // Everything but the status bar uses the window's own font.
        EXPECT_EQ(widget->font().pointSize(), 8);
    }

    EXPECT_EQ(form->findChild<QStatusBar *>(QStringLiteral("StatBar")), form->StatBar);
    // The bar spans the full width of 625 and ends at the bottom edge: 291 + 19 = 310.
    EXPECT_EQ(form->StatBar->geometry(), QRect(0, 291, 625, 19));
    EXPECT_TRUE(form->StatBar->isSizeGripEnabled());
    EXPECT_EQ(form->StatBar->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Status(), QStringLiteral("Start programu"));
}

TEST_F(WindowTest, WindowHasItsCaptionPlaceSizeFontAndButtonFace)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Testowa transmisja z użyciem D2XX"));
    EXPECT_EQ(form->pos(), QPoint(219, 154));
    EXPECT_EQ(form->size(), QSize(625, 310));
    EXPECT_EQ(form->font().families().value(0), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pointSize(), 8);
    // The window background must have the colour of the button face, whatever palette the system
    // supplies.
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// Where "MS Sans Serif" is missing (Wine, Linux) the window must still get a
// sans-serif face, and so must the status bar where the system's status-bar
// face is missing: the faces the text is really drawn in are among these.
TEST_F(WindowTest, WithoutTheirFacesTheWindowAndStatusBarGetSansSerifFaces)
{
    const QStringList sansSerif{
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Tahoma"),        QStringLiteral("Segoe UI"),
        QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
        QStringLiteral("DejaVu Sans"),   QStringLiteral("Noto Sans"),
        QStringLiteral("Helvetica"),     QStringLiteral("Verdana"),
        QStringLiteral("FreeSans"),      QStringLiteral("Nimbus Sans"),
    };
    // QFontInfo tells which face was really matched; font().family() would only repeat the name
    // that was asked for.
    const QString formFace = QFontInfo(form->font()).family();
    // Where the wanted face is installed, no substitute will do.
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))) {
        EXPECT_EQ(formFace, QStringLiteral("MS Sans Serif"));
    }
    EXPECT_TRUE(sansSerif.contains(formFace)) << formFace.toStdString();

    // The system's own status-bar face is accepted too, even when it is missing from the list
    // above.
    const QString systemFace = QApplication::font(form->StatBar).family();
    const QString statusFace = QFontInfo(form->StatBar->font()).family();
    EXPECT_TRUE(sansSerif.contains(statusFace) || statusFace == systemFace)
        << statusFace.toStdString() << " for " << systemFace.toStdString();
    EXPECT_EQ(form->StatBar->font().pointSizeF(), QApplication::font(form->StatBar).pointSizeF());
}

TEST_F(WindowTest, FocusStartsInDevMemoAndTabFollowsTheFormsOrder)
{
    // Keyboard focus goes only to an active window, so the focus checks have to wait for that.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // DevMemo stands at both ends: the sixth Tab must wrap round to it. Two of the steps leave a
    // text field, so Tab must move the focus there and not be typed into the text.
    const QWidget *order[] = {form->DevMemo, form->BT_List, form->BT_open, form->BT_close,
                              form->BT_Send, form->RcvMemo, form->DevMemo};
    EXPECT_EQ(QApplication::focusWidget(), order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after tab " << i;
    }
}

TEST_F(WindowTest, ScrollBarsAppearOnlyWhenTheInnerAreaIsSmallerThanTheControls)
{
    auto *area = form->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    struct Case {
        QSize inner;
        bool horizontal;
        bool vertical;
    };
    // The limits follow from RcvMemo, which reaches furthest: 96 + 521 = 617 wide, and 104 + 169 =
    // 273 high plus 19 for the status bar gives 292. At 617 x 292 no bar shows; one pixel less on
    // either side brings up the bar for that side.
    const Case cases[] = {
        {QSize(625, 310), false, false},
        {QSize(617, 292), false, false},
        // Room is left for the other bar: one bar eats into the other side.
        {QSize(616, 400), true, false},
        {QSize(700, 291), false, true},
        {QSize(400, 200), true, true},
        {QSize(900, 500), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.inner.width()) + " x " + std::to_string(c.inner.height()));
        form->resize(c.inner);
        // Lets the pending layout work finish, so the scroll bars' visibility belongs to the new
        // size.
        QApplication::processEvents();
        EXPECT_EQ(area->horizontalScrollBar()->isVisible(), c.horizontal);
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.vertical);
        // The controls stay put; the status bar follows the bottom edge.
        EXPECT_EQ(form->RcvMemo->geometry(), QRect(96, 104, 521, 169));
        EXPECT_EQ(form->StatBar->geometry(), QRect(0, c.inner.height() - 19, c.inner.width(), 19));
    }
}

TEST_F(WindowTest, StatusTextSurvivesTheTextFieldsContextMenu)
{
    // Hovering an item of a text field's context menu sends its (empty)
    // status tip up to the window, which must not wipe the last state.
    QStatusTipEvent tip{QString()};
    // The viewport is where such an event starts; sendEvent delivers it before returning, so the
    // status text can be checked at once.
    QApplication::sendEvent(form->DevMemo->viewport(), &tip);
    EXPECT_EQ(Status(), QStringLiteral("Start programu"));
}

// --- Creation --------------------------------------------------------------------

TEST_F(WindowTest, CreationPutsTheTestBlockAtTheStartOfTheSendBuffer)
{
    // Byte 0 is 0x30 ('0') and byte 31 is 0x4F ('O'), the same text as TestBlock.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(DeviceAccess::SendBuffer[i], 0x30 + i) << "byte " << i;
    // The zero after the block ends it when the buffer is read as text.
    EXPECT_EQ(DeviceAccess::SendBuffer[32], 0);
}

// --- Devices -----------------------------------------------------------------------

TEST_F(WindowTest, DevicesShowsTheCountAndReplacesDevMemoWithTheFirstDevice)
{
    Module second;
    second.description = "drugi modul";
    second.serialNumber = "UMU00002";
    // Two modules make the count 2, yet only the first gets a line. The default Module{} is the
    // one DeviceLine describes.
    SimulatedDriver::SetModules({Module{}, second});
    form->DevMemo->setPlainText(QStringLiteral("old\nlines"));

    Click(form->BT_List);

    EXPECT_EQ(Status(), QStringLiteral("2"));
    EXPECT_EQ(Lines(form->DevMemo), QStringList{DeviceLine});
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, DevicesWithNoModuleShowsZeroAndLeavesDevMemo)
{
    SimulatedDriver::SetModules({});
    form->DevMemo->setPlainText(QStringLiteral("kept"));

    Click(form->BT_List);

    EXPECT_EQ(Status(), QStringLiteral("0"));
    EXPECT_EQ(form->DevMemo->toPlainText(), QStringLiteral("kept"));
    // With a count of zero the window must not ask for names at all; a listing call would show up
    // here.
    EXPECT_EQ(CallsMade(), std::vector<Call>{Call::CountDevices});
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, AFailingCountKeepsTheStatusBarAndListsOnTheEarlierCount)
{
    // A good listing first leaves a count of 1 in the layer. The failing count does not change it,
    // so the second click still lists a device.
    Click(form->BT_List);
    // Emptied so that the line found below can only come from the second click.
    form->DevMemo->clear();
    SimulatedDriver::FailCall(Call::CountDevices, Status::IoError);

    Click(form->BT_List);

    EXPECT_EQ(errors, std::vector<std::string>{"GetFTDeviceCount - General IO Error..."});
    EXPECT_EQ(Status(), QStringLiteral("1"));
    EXPECT_EQ(Lines(form->DevMemo), QStringList{DeviceLine});
}

TEST_F(WindowTest, AFailingCountThatLeavesZeroListsNothing)
{
    // The last argument is the count the failing call hands back. With 0 there is nothing to list,
    // and the status bar keeps its old text because only a count that succeeded is shown.
    SimulatedDriver::FailCall(Call::CountDevices, Status::IoError, 0u);

    Click(form->BT_List);

    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("Start programu"));
    EXPECT_EQ(CallsMade(), std::vector<Call>{Call::CountDevices});
}

TEST_F(WindowTest, AFailingListingShowsItsBoxAndTheLastNameThatWasListed)
{
    SimulatedDriver::FailCall(Call::ListDescription, Status::DeviceNotFound);
    Click(form->BT_List);
    EXPECT_EQ(errors, std::vector<std::string>{"GetFTDeviceDescription - Device Not Found...."});
    // Nothing was listed before, so the description part is empty.
    EXPECT_EQ(Lines(form->DevMemo), QStringList{QStringLiteral("   UMU00001")});

    errors.clear();
    // Lifts the description failure, so that this time only the serial number step goes wrong.
    SimulatedDriver::ClearFailures();
    SimulatedDriver::FailCall(Call::ListSerialNumber, Status::InvalidHandle);
    Click(form->BT_List);
    EXPECT_EQ(errors, std::vector<std::string>{"GetFTDeviceSerialNo - Invalid Handle..."});
    // The serial-number step repeats the description, the last name listed.
    EXPECT_EQ(Lines(form->DevMemo),
              QStringList{QStringLiteral("uniwersalny modul usb   uniwersalny modul usb")});
}

TEST_F(WindowTest, DeviceNamesAreShownAsWindows1250)
{
    Module polish;
    // The bytes are Windows-1250: 0xB3 is ł there, while a Latin-1 reading would show a raised 3.
    // The serial number bytes 0xA3, 0xD3 and 0xDD stand for Ł, Ó and Ý.
    polish.description = "modu\xB3 \xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF";
    polish.serialNumber = "\xA3\xD3\xDD";
    SimulatedDriver::SetModules({polish});

    Click(form->BT_List);

    EXPECT_EQ(Lines(form->DevMemo), QStringList{QStringLiteral("moduł ąćęłńóśźż   ŁÓÝ")});
}

// A module names itself: its names are text on the one line, what would act
// on them escaped, anything else as it is.
TEST_F(WindowTest, AHostileNameShowsAsTextOnOneLine)
{
    Module hostile;
    // The escape byte and the line feed must come out as the visible texts \x1b and \x0a. 0x81 has
    // no character in Windows-1250 and becomes the replacement character, while the markup stays
    // as typed.
    hostile.description = "<b>x</b>\x1b[2J\nsecond line\x81";
    // Quotes, a percent sign and a trailing backslash must pass unchanged: none of them may be
    // taken as a format or an escape.
    hostile.serialNumber = R"("%n" C:\)";
    SimulatedDriver::SetModules({hostile});

    Click(form->BT_List);

    EXPECT_EQ(Lines(form->DevMemo),
              QStringList{QStringLiteral("<b>x</b>\\x1b[2J\\x0asecond line\ufffd   \"%n\" C:\\")});
    // Counts the document's own blocks, which shows that the line feed in the name did not start a
    // second line.
    EXPECT_EQ(form->DevMemo->document()->blockCount(), 1);
}

// --- Open ----------------------------------------------------------------------------

TEST_F(WindowTest, OpenOpensByDescriptionAndConfiguresTheLinkInOrder)
{
    // Leftovers in the layer must not reach the driver.
    DeviceAccess::WordLength = 7;
    DeviceAccess::StopBits = 2;
    DeviceAccess::Parity = 2;
    DeviceAccess::FlowControl = LinkCodes::FlowRtsCts;

    Click(form->BT_open);

    EXPECT_TRUE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb otwarty"));
    EXPECT_TRUE(errors.empty());
    // The link is set up only after the open, since the four settings need its handle; the order
    // is part of what is checked.
    EXPECT_EQ(CallsMade(),
              (std::vector<Call>{Call::Open, Call::SetDataCharacteristics, Call::SetFlowControl,
                                 Call::SetTimeouts, Call::SetDivisor}));
    const SimulatedDriver::LinkState link = SimulatedDriver::Link();
    EXPECT_TRUE(SimulatedDriver::IsOpen());
    // The link must hold the window's own values and not the leftovers set above: word length 8
    // and not 7, stop bits and parity 0 and not 2.
    EXPECT_EQ(link.wordLength, 8);
    EXPECT_EQ(link.stopBits, 0);
    EXPECT_EQ(link.parity, 0);
    EXPECT_EQ(link.flowControl, 0);
    // 17 and 19 are the ASCII codes of the XON and XOFF characters. They are passed although flow
    // control is 0.
    EXPECT_EQ(link.xon, 17);
    EXPECT_EQ(link.xoff, 19);
    EXPECT_EQ(link.readTimeoutMs, 100u);
    EXPECT_EQ(link.writeTimeoutMs, 100u);
    EXPECT_EQ(link.divisor, 12);
}

TEST_F(WindowTest, OpenWhileOpenDoesNothing)
{
    OpenModule();
    // A second run through Open would replace this text, so finding it unchanged shows that the
    // click did nothing.
    form->StatBar->showMessage(QStringLiteral("marker"));

    Click(form->BT_open);

    EXPECT_TRUE(CallsMade().empty());
    // A second handle would overwrite the first, and nobody could close that one any more.
    EXPECT_EQ(SimulatedDriver::OpenHandles(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("marker"));
}

TEST_F(WindowTest, OpenWithNoMatchingModuleLeavesTheWindowClosed)
{
    Module other;
    other.description = "inny modul";
    SimulatedDriver::SetModules({other});

    Click(form->BT_open);

    // This text ends in four dots where most of the others have three; the comparison is exact.
    const std::string notFound = "Open_USB_Device_By_Device_Description - Device Not Found....";
    EXPECT_EQ(errors, std::vector<std::string>{notFound});
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Start programu"));
    // After a failed open there is no handle, so none of the four link settings may be attempted.
    EXPECT_EQ(CallsMade(), std::vector<Call>{Call::Open});
}

TEST_F(WindowTest, FailingConfigurationCallsEachShowABoxAndSendStillWorks)
{
    // All four settings fail at once, to show that each is tried and reported on its own and that
    // one failure does not stop the next.
    for (Call call :
         {Call::SetDataCharacteristics, Call::SetFlowControl, Call::SetTimeouts, Call::SetDivisor})
        SimulatedDriver::FailCall(call, Status::IoError);

    Click(form->BT_open);

    EXPECT_EQ(errors, (std::vector<std::string>{
                          "FT_SetDataCharacteristics - General IO Error...",
                          "FT_SetFlowControl - General IO Error...",
                          "FT_SetTimeouts - General IO Error...",
                          "FT_SetDivisor - General IO Error...",
                      }));
    // A setting that fails does not undo the open: the module counts as open and can be used.
    EXPECT_TRUE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb otwarty"));

    SimulatedDriver::ClearCallLog();
    Click(form->BT_Send);
    EXPECT_EQ(CallsMade(), (std::vector<Call>{Call::Write, Call::Read}));
    // value(0) gives an empty string when there is no line, so a missing count fails the
    // comparison and does not end the program.
    EXPECT_EQ(Lines(form->DevMemo).value(0), Sent32);
}

// --- Close -------------------------------------------------------------------------

TEST_F(WindowTest, SendAndCloseBeforeOpenDoNothing)
{
    // Both fields get a text first, so that clearing as well as adding would be noticed.
    form->DevMemo->setPlainText(QStringLiteral("d"));
    form->RcvMemo->setPlainText(QStringLiteral("r"));

    Click(form->BT_Send);
    Click(form->BT_close);

    EXPECT_TRUE(CallsMade().empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Status(), QStringLiteral("Start programu"));
    EXPECT_EQ(form->DevMemo->toPlainText(), QStringLiteral("d"));
    EXPECT_EQ(form->RcvMemo->toPlainText(), QStringLiteral("r"));
}

TEST_F(WindowTest, CloseClosesTheModuleAndAllowsOpeningAgain)
{
    OpenModule();

    Click(form->BT_close);

    EXPECT_FALSE(ModuleOpen);
    EXPECT_FALSE(SimulatedDriver::IsOpen());
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb zamknięty"));
    EXPECT_EQ(CallsMade(), std::vector<Call>{Call::Close});

    // Opening again works only if both sides let go: the window does nothing while ModuleOpen is
    // set, and the driver must have its handle back.
    Click(form->BT_open);
    EXPECT_TRUE(ModuleOpen);
    EXPECT_TRUE(SimulatedDriver::IsOpen());
}

TEST_F(WindowTest, AFailingCloseStillMarksTheModuleClosed)
{
    OpenModule();
    SimulatedDriver::FailCall(Call::Close, Status::InvalidHandle);

    Click(form->BT_close);

    EXPECT_EQ(errors, std::vector<std::string>{"FT_Close - Invalid Handle..."});
    // The flag must fall even though the driver refused. If it stayed set, Open would do nothing
    // from then on and the user could not recover.
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb zamknięty"));
}

// --- Send ----------------------------------------------------------------------------

TEST_F(WindowTest, SendWritesTheBlockAndShowsBothCountsAndTheAnswer)
{
    // Puts the device line into DevMemo first, to show that Send adds below it and does not
    // replace it.
    Click(form->BT_List);
    OpenModule();

    Click(form->BT_Send);
    // The second send must add its own pair of counts and its own answer line.
    Click(form->BT_Send);

    EXPECT_EQ(Lines(form->DevMemo),
              (QStringList{DeviceLine, Sent32, Received32, Sent32, Received32}));
    EXPECT_EQ(Lines(form->RcvMemo), (QStringList{TestBlock, TestBlock}));
    const std::vector<std::uint8_t> written = SimulatedDriver::Link().written;
    // Two blocks of 32 bytes. The index wraps at 32, so byte 33 is 0x31 again, as byte 1 is.
    ASSERT_EQ(written.size(), 64u);
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], 0x30 + i % 32) << "byte " << i;
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, AModuleThatAnswersNothingAddsNoAnswerLine)
{
    SimulatedDriver::SetModules({ModuleAnswering(Answer::Silent)});
    OpenModule();

    Click(form->BT_Send);

    // Silence is not a failure: both counts are still shown, with 0 received, but RcvMemo gets no
    // empty line.
    EXPECT_EQ(Lines(form->DevMemo), (QStringList{Sent32, QStringLiteral("Odebrano znaków :  0")}));
    EXPECT_TRUE(form->RcvMemo->toPlainText().isEmpty());
}

TEST_F(WindowTest, AFailedReadDoesNotRepeatTheEarlierAnswer)
{
    OpenModule();
    // A good send leaves the test block in the receive buffer, which a failing read could
    // otherwise show a second time.
    Click(form->BT_Send);
    SimulatedDriver::FailCall(Call::Read, Status::IoError);

    Click(form->BT_Send);

    EXPECT_EQ(errors, std::vector<std::string>{"FT_Read - General IO Error..."});
    EXPECT_EQ(Lines(form->DevMemo).last(), QStringLiteral("Odebrano znaków :  0"));
    EXPECT_EQ(Lines(form->RcvMemo), QStringList{TestBlock});
}

TEST_F(WindowTest, APartAnswerShowsOnlyTheBytesThatCame)
{
    // Only 5 of the 32 bytes sent come back, so the answer ends after "01234".
    SimulatedDriver::SetModules({ModuleAnswering(Answer::Partial, {}, 5)});
    OpenModule();
    // What an earlier, longer answer left behind must not show.
    std::memset(DeviceAccess::ReceiveBuffer, 'Z', 64);

    Click(form->BT_Send);

    EXPECT_EQ(Lines(form->DevMemo).last(), QStringLiteral("Odebrano znaków :  5"));
    // Going by the buffer's content and not by the count would show a Z from the sixth character
    // on.
    EXPECT_EQ(Lines(form->RcvMemo), QStringList{QStringLiteral("01234")});
}

TEST_F(WindowTest, AnAnswerIsCutAtItsFirstZeroByte)
{
    SimulatedDriver::SetModules({ModuleAnswering(Answer::Fixed, {'A', 'B', 0, 'C', 'D'})});
    OpenModule();

    Click(form->BT_Send);
    Click(form->BT_Send);

    // The count covers all five bytes that came, including the zero and the two behind it; only
    // the text stops at the zero.
    EXPECT_EQ(Lines(form->DevMemo).last(), QStringLiteral("Odebrano znaków :  5"));
    // Each cut answer still sits on a line of its own.
    EXPECT_EQ(Lines(form->RcvMemo), (QStringList{QStringLiteral("AB"), QStringLiteral("AB")}));
}

TEST_F(WindowTest, AnAnswerThatStartsWithZeroAddsNoLine)
{
    SimulatedDriver::SetModules({ModuleAnswering(Answer::Fixed, {0, 'A', 'B'})});
    OpenModule();
    form->RcvMemo->setPlainText(QStringLiteral("typed"));

    Click(form->BT_Send);

    // The text before the first zero is empty, so no line is added and "typed" stays alone, yet
    // all 3 bytes are counted.
    EXPECT_EQ(Lines(form->DevMemo).last(), QStringLiteral("Odebrano znaków :  3"));
    EXPECT_EQ(Lines(form->RcvMemo), QStringList{QStringLiteral("typed")});
}

TEST_F(WindowTest, AnswerBytesAboveAsciiAreShownAsWindows1250)
{
    // In Windows-1250 0xA5 is Ą and 0x80 is the euro sign. 0x81 is unassigned, so it shows as the
    // replacement character and is not dropped.
    SimulatedDriver::SetModules(
        {ModuleAnswering(Answer::Fixed, {0xA5, 0xB9, 0x8C, 0x9C, 0x80, 0xA3, 0xB3, 0x81})});
    OpenModule();

    Click(form->BT_Send);

    EXPECT_EQ(Lines(form->RcvMemo), QStringList{QStringLiteral("ĄąŚś€Łł\uFFFD")});
}

// --- Double-clicks and closing -----------------------------------------------------------

TEST_F(WindowTest, DoubleClickClearsOnlyTheFieldClicked)
{
    form->DevMemo->setPlainText(QStringLiteral("device\nlines"));
    form->RcvMemo->setPlainText(QStringLiteral("answer"));

    QTest::mouseClick(form->DevMemo->viewport(), Qt::LeftButton);
    EXPECT_FALSE(form->DevMemo->toPlainText().isEmpty()) << "a single click clears nothing";

    DoubleClick(form->DevMemo);
    EXPECT_TRUE(form->DevMemo->toPlainText().isEmpty());
    // The other field must keep its text; each field clears only itself.
    EXPECT_EQ(form->RcvMemo->toPlainText(), QStringLiteral("answer"));

    DoubleClick(form->RcvMemo);
    EXPECT_TRUE(form->RcvMemo->toPlainText().isEmpty());
}

TEST_F(WindowTest, ClosingTheWindowWithTheModuleOpenClosesItInTheDriver)
{
    // The log is emptied after opening, so the single Close expected below comes from closing the
    // window.
    OpenModule();

    EXPECT_TRUE(form->close());

    EXPECT_FALSE(SimulatedDriver::IsOpen());
    EXPECT_EQ(CallsMade(), std::vector<Call>{Call::Close});
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, ClosingTheWindowWithTheModuleClosedCallsNothing)
{
    // With no module open there is no handle to give back, so closing the window must not reach
    // the driver.
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(CallsMade().empty());
}

} // namespace
