// The real window on the serial-port driver, inside the test bed guest: the
// kernel's ftdi_sio serves an emulated FT232R (the module), another vendor's
// adapter sits beside it and the guest has a built-in serial port. The
// buttons are clicked as a person clicks them, and what the window shows is
// checked against what the chip saw.

#include "DeviceAccess.h"
#include "EmulatedChip.h"
#include "HostileNames.h"
#include "InGuest.h"
#include "OtherProgram.h"
#include "SerialPortDriver.h"
#include "WindowClicks.h"
#include "u_main.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Readable failure messages for texts.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using WindowClicks::Click;
using WindowClicks::Lines;

using namespace std::chrono_literals;
using Ft232rDescriptors::Module;
using Ft232rDescriptors::OtherVendorsAdapter;
using Testbed::EmulatedChip;
using Testbed::ModuleAnswer;

const std::string TestBlock = "0123456789:;<=>?@ABCDEFGHIJKLMNO";
const QString Sent32 = QStringLiteral("Wysłano znaków :  32");
const QString Received32 = QStringLiteral("Odebrano znaków :  32");
const QString Received0 = QStringLiteral("Odebrano znaków :  0");

std::vector<std::uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

std::string Text(const std::vector<std::uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

// Every open of the serial ports in /dev while it lives, by node name.
class OpenWatch {
public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const auto &entry : std::filesystem::directory_iterator("/dev")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ttyS", 0) != 0 && name.rfind("ttyUSB", 0) != 0)
                continue;
            const int watch = ::inotify_add_watch(fd_, entry.path().c_str(), IN_OPEN);
            if (watch >= 0)
                names_.emplace_back(watch, name);
        }
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    std::size_t Watched() const { return names_.size(); }

    std::set<std::string> Opened() const
    {
        std::set<std::string> opened;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                for (const auto &[watch, name] : names_)
                    if (watch == event->wd)
                        opened.insert(name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int fd_;
    std::vector<std::pair<int, std::string>> names_;
};

class WindowOnSerialPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The other adapter comes first, so the module is not simply the
        // first port there is.
        ASSERT_NO_THROW(otherPort = other.PlugIn());
        ASSERT_NO_THROW(modulePort = module->PlugIn());
        // The guest's first exchange is its slowest; the window's has only
        // 100 ms.
        ASSERT_EQ(module->EchoThroughThePort(), "");
        DeviceAccess::ResetState();
        ModuleOpen = false;
        DeviceAccess::UseDriver(&SerialPortDriver::Driver());
        DeviceAccess::SetErrorReporter([this](const DeviceAccess::ErrorReport &report) {
            errors.push_back(report.text);
            reasons.push_back(report.reason);
        });
        form = std::make_unique<TFtdiForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override
    {
        if (ModuleOpen)
            Click(form->BT_close);
        form.reset();
        DeviceAccess::SetErrorReporter({});
        DeviceAccess::ResetState();
        ModuleOpen = false;
    }

    QString Status() const { return form->StatBar->currentMessage(); }

    // Open, checked, with the chip's logs cleared after it.
    void OpenModule()
    {
        Click(form->BT_open);
        ASSERT_TRUE(ModuleOpen) << (errors.empty() ? "" : errors.front());
        module->ClearReceived();
        module->ClearRequests();
    }

    // One Send; returns the line it added to RcvMemo, or "" when none.
    QString SendAndShow()
    {
        const qsizetype before = Lines(form->RcvMemo).size();
        Click(form->BT_Send);
        const QStringList lines = Lines(form->RcvMemo);
        return lines.size() > before ? lines.back() : QString();
    }

    EmulatedChip other{OtherVendorsAdapter()};
    std::unique_ptr<EmulatedChip> module = std::make_unique<EmulatedChip>(Module());
    std::string otherPort;
    std::string modulePort;
    std::unique_ptr<TFtdiForm> form;
    std::vector<std::string> errors;
    std::vector<std::string> reasons; // under each error box's text
};

// --- Devices -------------------------------------------------------------------

TEST_F(WindowOnSerialPorts, DevicesCountsOnlyTheModuleAndOpensNoPort)
{
    OpenWatch watch;
    ASSERT_GE(watch.Watched(), 3U) << "ttyS0, the module's and the other adapter's port";
    Click(form->BT_List);
    EXPECT_EQ(Status(), QStringLiteral("1"));
    EXPECT_EQ(Lines(form->DevMemo),
              QStringList{QStringLiteral("uniwersalny modul usb   UMU00001")});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(watch.Opened(), std::set<std::string>{})
        << "listing opened ports (the built-in one is ttyS0, the other adapter's " << otherPort
        << ", the module's " << modulePort << ")";
}

struct NameCase {
    const char *what;
    std::string product;
    QString shown; // DevMemo's line
};

TEST_F(WindowOnSerialPorts, DevicesShowsTheProductAndSerialAsTheKernelGivesThem)
{
    const std::string long63(63, 'x');
    const NameCase cases[] = {
        {"Polish letters in UTF-8", "uniwersalny moduł usb",
         QStringLiteral("uniwersalny moduł usb   UMU00001")},
        {"letters outside Windows-1250", "Grüße, €, µ", QStringLiteral("Grüße, €, µ   UMU00001")},
        {"the longest a descriptor carries: the window keeps 49 bytes", long63,
         QString::fromStdString(std::string(49, 'x')) + QStringLiteral("   UMU00001")},
    };
    module.reset(); // its port goes; each case plugs in its own module
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedChip named(Module("UMU00001", c.product));
        ASSERT_NO_THROW(named.PlugIn());
        Click(form->BT_List);
        EXPECT_EQ(Status(), QStringLiteral("1"));
        EXPECT_EQ(Lines(form->DevMemo).value(0), c.shown);
    }
    EXPECT_TRUE(errors.empty());
}

// A module whose names attack whoever shows them: Devices shows them as
// text on the one line, with what acts escaped; Open and Send go on as for
// any module, and a hostile description is simply not the module's.
TEST_F(WindowOnSerialPorts, AHostileModulesNamesShowAsTextAndItStillOpens)
{
    module.reset();
    {
        EmulatedChip named(Module(HostileNames::SerialNumber));
        ASSERT_NO_THROW(named.PlugIn());
        Click(form->BT_List);
        EXPECT_EQ(Lines(form->DevMemo),
                  QStringList{QStringLiteral("uniwersalny modul usb   ") +
                              QString::fromStdString(HostileNames::SerialNumberShown)});
        Click(form->BT_open);
        ASSERT_TRUE(ModuleOpen) << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
        Click(form->BT_close);
        EXPECT_TRUE(errors.empty());
    }
    EmulatedChip hostile(Module(HostileNames::SerialNumber, HostileNames::Product));
    ASSERT_NO_THROW(hostile.PlugIn());
    Click(form->BT_List);
    EXPECT_EQ(Lines(form->DevMemo),
              QStringList{QString::fromStdString(HostileNames::ProductShown + "   " +
                                                 HostileNames::SerialNumberShown)});
    Click(form->BT_open);
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Open_USB_Device_By_Device_Description - Device Not Found...."});
}

// --- Open, Send, Close -----------------------------------------------------------

TEST_F(WindowOnSerialPorts, OpenSetsTheLinkSendShowsTheEchoAndCloseCloses)
{
    OpenModule();
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb otwarty"));
    const Testbed::ChipSettings link = module->Settings();
    EXPECT_EQ(link.baudValue, 0x000C) << "divisor 12: 250,000 baud";
    EXPECT_EQ(link.baudIndex, 0);
    EXPECT_EQ(link.dataValue, 0x0008) << "8 data bits, no parity, one stop bit";
    EXPECT_EQ(link.flowControl, 0);

    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    EXPECT_EQ(Lines(form->DevMemo).mid(Lines(form->DevMemo).size() - 2),
              (QStringList{Sent32, Received32}));
    EXPECT_EQ(Text(module->Received()), TestBlock);

    Click(form->BT_close);
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb zamknięty"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowOnSerialPorts, OpenAsksForLowLatencyAndClosePutsTheTimerBack)
{
    OpenModule();
    EXPECT_EQ(module->Settings().latencyMs, 1);
    Click(form->BT_close);
    EXPECT_EQ(module->Settings().latencyMs, 16);
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowOnSerialPorts, OpenOfAPortAnotherProgramHasOpenSaysWhoAndChangesNothing)
{
    {
        const OtherProgram terminal(modulePort, "sleep");
        ASSERT_TRUE(terminal.Holding());
        module->ClearRequests();
        Click(form->BT_open);
        EXPECT_FALSE(ModuleOpen);
        EXPECT_EQ(Status(), QStringLiteral("Start programu"));
        EXPECT_EQ(errors, std::vector<std::string>{
                              "Open_USB_Device_By_Device_Description - Device Not Opened..."});
        EXPECT_EQ(reasons, std::vector<std::string>{modulePort +
                                                    " is open in another program (sleep, process " +
                                                    std::to_string(terminal.Pid()) + ")."});
        EXPECT_TRUE(module->Requests().empty()) << "the refused Open changed the port";
    }
    // Once the other program has let go, Open takes the port.
    errors.clear();
    OpenModule();
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowOnSerialPorts, OpenFindsNoModuleBehindTheOtherVendorsAdapter)
{
    module.reset(); // only the other maker's adapter, with the module's name
    Click(form->BT_open);
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Open_USB_Device_By_Device_Description - Device Not Found...."});
}

TEST_F(WindowOnSerialPorts, ASilentModuleShowsNothingAfterTheReadTimeOut)
{
    OpenModule();
    module->SetAnswer(ModuleAnswer::Silent());
    EXPECT_EQ(SendAndShow(), QString());
    EXPECT_EQ(Lines(form->DevMemo).mid(Lines(form->DevMemo).size() - 2),
              (QStringList{Sent32, Received0}));
    EXPECT_TRUE(errors.empty());
}

// --- Old bytes are never shown as the answer ----------------------------------------

TEST_F(WindowOnSerialPorts, BytesWaitingBeforeOpenAreNotShown)
{
    // Bytes sent while the port is closed are purged by the kernel's reset on
    // open; a module that greets whoever raises DTR leaves its greeting in the
    // port's input before the first Send.
    module->SetGreeting(Bytes("STALE"));
    // Until Open has made the port raw, the tty echoes what comes in; a
    // module that echoes too would send the greeting again, at any time.
    module->SetAnswer(ModuleAnswer::Silent());
    OpenModule();
    ASSERT_TRUE(module->WaitUntilTheModuleHasAll());
    module->SetAnswer(ModuleAnswer{});
    ASSERT_TRUE(module->WaitForPortInput(5)) << "the greeting never reached the port";
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
}

TEST_F(WindowOnSerialPorts, ALateAnswerToOneSendIsNotShownByTheNext)
{
    OpenModule();
    ModuleAnswer lateTail;
    lateTail.late = Bytes("XYZWV");
    lateTail.lateAfter = 150ms; // well after the echo
    module->SetAnswer(lateTail);
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    ASSERT_TRUE(module->WaitForPortInput(5)) << "the late bytes never reached the port";
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    EXPECT_EQ(Lines(form->DevMemo).back(), Received32);
}

TEST_F(WindowOnSerialPorts, BytesFromBeforeACloseAreNotShownAfterTheNextOpen)
{
    OpenModule();
    ModuleAnswer lateTail;
    lateTail.late = Bytes("KLMNO");
    lateTail.lateAfter = 150ms;
    module->SetAnswer(lateTail);
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    ASSERT_TRUE(module->WaitForPortInput(5)) << "the late bytes never reached the port";
    Click(form->BT_close);
    module->SetAnswer(ModuleAnswer{});
    OpenModule();
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    EXPECT_TRUE(errors.empty());
}

// --- Unplug --------------------------------------------------------------------------

TEST_F(WindowOnSerialPorts, UnplugDuringSendShowsTheReadErrorAndCloseStillWorks)
{
    OpenModule();
    ModuleAnswer unplugged = ModuleAnswer::Silent();
    // As soon as the block is in: the read's 100 ms are all the guest has to
    // notice the unplug (the window's read time-out cannot be made longer).
    unplugged.unplugAfter = 0ms;
    module->SetAnswer(unplugged);
    Click(form->BT_Send);
    EXPECT_EQ(errors, std::vector<std::string>{"FT_Read - General IO Error..."});
    EXPECT_EQ(Lines(form->DevMemo).back(), Received0);

    errors.clear();
    Click(form->BT_close);
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(Status(), QStringLiteral("Moduł usb zamknięty"));
    EXPECT_TRUE(errors.empty());

    // Back in, the module opens and answers again.
    module->SetAnswer(ModuleAnswer{});
    ASSERT_NO_THROW(module->PlugIn());
    OpenModule();
    EXPECT_EQ(SendAndShow(), QString::fromStdString(TestBlock));
    EXPECT_TRUE(errors.empty());
}

} // namespace
