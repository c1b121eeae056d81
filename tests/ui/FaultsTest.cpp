// The window against modules and drivers that misbehave: unplugged, in use,
// chattering, or a driver that breaks its own rules. In every case the user
// gets the box for the failing call, the window keeps working and nothing is
// left open.

#include "DeviceAccess.h"
#include "SimulatedDriver.h"
#include "WindowClicks.h"
#include "u_main.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Sim = SimulatedDriver;
using Lines = std::vector<std::string>;

namespace {

// Clicks through a real window on a driver told to fail, then compares the reported errors, both
// text fields, the status bar and the driver's open handles. The layer, the simulated driver and
// ModuleOpen outlive a single test, so both SetUp and TearDown put them back. The reporter only
// collects texts in boxes, in the order of the failing calls, so a click that fails returns at
// once with nothing to dismiss.
class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceAccess::ResetState();
        Sim::Reset();
        ModuleOpen = false;
        DeviceAccess::UseDriver(&Sim::Driver());
        // The lambda holds this fixture's address, so the earlier reporter is kept and put back in
        // TearDown before the fixture goes.
        previous = DeviceAccess::SetErrorReporter(
            [this](const DeviceAccess::ErrorReport &r) { boxes.push_back(r.text); });
        // Built last, so that whatever the window does while it is made already meets the
        // simulated driver and the collecting reporter.
        form = std::make_unique<TFtdiForm>();
    }
    void TearDown() override
    {
        // The window goes while the driver and the reporter are still in place, so a call made on
        // its way out still has somewhere to go.
        form.reset();
        DeviceAccess::SetErrorReporter(previous);
        DeviceAccess::ResetState();
        Sim::Reset();
        ModuleOpen = false;
    }

    // Turns the field's lines into std::string, which compares directly with the literals and
    // prints readably on failure. The tests rely on an empty field giving an empty list.
    static Lines LinesOf(const QPlainTextEdit *memo)
    {
        Lines lines;
        for (const QString &line : WindowClicks::Lines(memo))
            lines.push_back(line.toStdString());
        return lines;
    }
    std::string StatusText() const { return form->StatBar->currentMessage().toStdString(); }

    std::unique_ptr<TFtdiForm> form;
    Lines boxes;
    DeviceAccess::ErrorReporter previous;
};

TEST_F(FaultsTest, UnpluggedBeforeSendThenBackAgain)
{
    WindowClicks::Click(form->BT_open);
    Sim::Unplug();
    WindowClicks::Click(form->BT_Send);
    // A failed write does not stop the read, so one click gives two boxes in call order, and both
    // count lines are still added with 0.
    EXPECT_EQ(boxes, (Lines{"FT_Write - General IO Error...", "FT_Read - General IO Error..."}));
    EXPECT_EQ(LinesOf(form->DevMemo), (Lines{"Wysłano znaków :  0", "Odebrano znaków :  0"}));
    EXPECT_TRUE(LinesOf(form->RcvMemo).empty());

    WindowClicks::Click(form->BT_close);
    EXPECT_EQ(Sim::OpenHandles(), 0u) << "Close lets the handle go even when unplugged";
    EXPECT_EQ(StatusText(), "Moduł usb zamknięty");

    Sim::PlugIn();
    // Drops the boxes of the unplugged send, so the check for none below speaks for the reopened
    // module alone.
    boxes.clear();
    WindowClicks::Click(form->BT_open);
    WindowClicks::Click(form->BT_Send);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(StatusText(), "Moduł usb otwarty");
    EXPECT_EQ(LinesOf(form->RcvMemo), Lines{"0123456789:;<=>?@ABCDEFGHIJKLMNO"});
}

TEST_F(FaultsTest, UnpluggedDuringSend)
{
    WindowClicks::Click(form->BT_open);
    // Pulls the module from inside the write call. The write still reports its 32 bytes, so the
    // read is the first call to fail and gives the only box.
    Sim::SetCallObserver([](const Sim::CallRecord &r) {
        if (r.call == Sim::Call::Write)
            Sim::Unplug();
    });
    WindowClicks::Click(form->BT_Send);
    EXPECT_EQ(boxes, Lines{"FT_Read - General IO Error..."});
    EXPECT_EQ(LinesOf(form->DevMemo), (Lines{"Wysłano znaków :  32", "Odebrano znaków :  0"}));
    EXPECT_TRUE(LinesOf(form->RcvMemo).empty());
    WindowClicks::Click(form->BT_close);
    EXPECT_EQ(Sim::OpenHandles(), 0u);
}

TEST_F(FaultsTest, ModuleInUseElsewhereStaysClosed)
{
    DriverHandle other = nullptr;
    // Opening straight on the driver table goes round the layer and the window. That plays another
    // program: the module is taken while ModuleOpen stays false.
    ASSERT_EQ(Sim::Driver().open(OpenBy::Description, "uniwersalny modul usb", &other), Status::Ok);
    WindowClicks::Click(form->BT_open);
    EXPECT_EQ(boxes, Lines{"Open_USB_Device_By_Device_Description - Device Not Opened..."});
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(StatusText(), "Start programu");
    boxes.clear();
    WindowClicks::Click(form->BT_Send);
    EXPECT_TRUE(boxes.empty()) << "nothing is sent on a module we could not open";
    // The window never got this handle, so the test that opened it has to close it.
    Sim::Driver().close(other);
}

TEST_F(FaultsTest, ChatteringModuleShowsAtMostOneBlockPerSend)
{
    Sim::SetModules({{"uniwersalny modul usb", "S", Sim::Answer::Chatter, 0, {'a', 'b', 'c'}}});
    WindowClicks::Click(form->BT_open);
    for (int i = 0; i < 5; ++i)
        WindowClicks::Click(form->BT_Send);
    // Five sends must give five lines of 32 characters each, however much the module has to say.
    const Lines lines = LinesOf(form->RcvMemo);
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string &line : lines)
        EXPECT_EQ(line.size(), 32u) << line;
    EXPECT_EQ(LinesOf(form->DevMemo).back(), "Odebrano znaków :  32");
}

TEST_F(FaultsTest, ClosingTheWindowWhenCloseFailsStillEnds)
{
    WindowClicks::Click(form->BT_open);
    Sim::FailCall(Sim::Call::Close, Status::IoError);
    form->show();
    // close() returns true although the driver refuses: the failure is reported in a box and does
    // not keep the window open.
    EXPECT_TRUE(form->close());
    EXPECT_EQ(boxes, Lines{"FT_Close - General IO Error..."});
}

// A driver that reports more than it was asked for, fills the name area with
// no terminating zero and answers with codes far above the known ones.
namespace Rogue {
// The largest 32-bit count. The window must show it unsigned, as 4294967295, and must not try to
// list that many devices.
DeviceStatus Count(std::uint32_t *count)
{
    *count = 0xFFFFFFFFu;
    return Status::Ok;
}
// Fills the whole area and leaves no zero, so a reader looking for the end of the text would run
// past it. The test below expects 49 characters of each name.
DeviceStatus Name(std::uint32_t, char *area)
{
    std::memset(area, 'N', NameAreaSize);
    return Status::Ok;
}
// The handle only has to be non-null; no function in this table follows it as a pointer.
DeviceStatus Open(OpenBy, const char *, DriverHandle *handle)
{
    *handle = reinterpret_cast<DriverHandle>(0x1);
    return Status::Ok;
}
DeviceStatus Refuse(DriverHandle) { return 0xFFFFFFF0u; }
DeviceStatus Write(DriverHandle, void *, std::uint32_t, std::uint32_t *moved)
{
    *moved = 1'000'000;
    return Status::Ok;
}
DeviceStatus Read(DriverHandle, void *buffer, std::uint32_t, std::uint32_t *moved)
{
    // Writes only what it was asked for, then claims far more.
    std::memset(buffer, 'R', 32);
    *moved = 1'000'000;
    return Status::Ok;
}
// The null entries are calls this driver does not offer. Opening through the table must still
// succeed without them.
const DriverTable table = {
    .name = "rogue",
    .countDevices = Count,
    .descriptionOf = Name,
    .serialNumberOf = Name,
    .portNameOf = nullptr,
    .locationOf = nullptr,
    .open = Open,
    .close = Refuse,
    .setDataCharacteristics = nullptr,
    .setFlowControl = nullptr,
    .setTimeouts = nullptr,
    .setDivisor = nullptr,
    .write = Write,
    .read = Read,
    .lastFailureReason = nullptr,
    .nameEncoding = NameEncoding::Windows1250,
};
} // namespace Rogue

TEST_F(FaultsTest, RogueDriverCannotPushTheWindowPastItsBuffers)
{
    // Swaps the driver under a window that already exists, so the clicks from here on reach the
    // table above.
    DeviceAccess::UseDriver(&Rogue::table);
    WindowClicks::Click(form->BT_List);
    EXPECT_EQ(StatusText(), "4294967295");
    EXPECT_EQ(LinesOf(form->DevMemo), Lines{std::string(49, 'N') + "   " + std::string(49, 'N')});

    // Send adds its lines below what the field holds, so the listing is cleared to leave the two
    // counts alone.
    form->DevMemo->clear();
    WindowClicks::Click(form->BT_open);
    EXPECT_TRUE(ModuleOpen);
    WindowClicks::Click(form->BT_Send);
    // The driver claims 1000000 bytes both ways; the counts and the text shown stay at the 32 that
    // were asked for.
    EXPECT_EQ(LinesOf(form->DevMemo), (Lines{"Wysłano znaków :  32", "Odebrano znaków :  32"}));
    EXPECT_EQ(LinesOf(form->RcvMemo), Lines{std::string(32, 'R')});

    // Drops whatever opening and sending reported, so that only the box from Close is compared.
    boxes.clear();
    WindowClicks::Click(form->BT_close);
    // 0xFFFFFFF0 matches no known status, so the box gives it as an unsigned decimal, 4294967280.
    // The module counts as closed all the same.
    EXPECT_EQ(boxes, Lines{"FT_Close - Unknown Error (status 4294967280)..."});
    EXPECT_FALSE(ModuleOpen);
}

} // namespace
