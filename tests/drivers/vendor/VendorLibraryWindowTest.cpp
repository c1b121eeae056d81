// The real window over the chip maker's library path: pressing the buttons
// must make exactly the library calls the module needs, with their flags and
// arguments, in order, and what the library answers must reach the window.

#include "DeviceAccess.h"
#include "FakeVendorLibrary.h"
#include "NoDriver.h"
#include "StandInLibraryInUse.h"
#include "VendorLibraryDriver.h"
#include "WindowClicks.h"
#include "u_main.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class VendorLibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseStandInLibrary(fake));
        previousReporter =
            DeviceAccess::SetErrorReporter([this](const DeviceAccess::ErrorReport &report) {
                errorTexts.push_back(report.text);
                errorReasons.push_back(report.reason);
            });
        ModuleOpen = false;
        window = std::make_unique<TFtdiForm>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        h = FakeVendorLibrary::HandleText(
            reinterpret_cast<DriverHandle>(FakeFtd2xx::DefaultHandle));
    }

    void TearDown() override
    {
        window.reset();
        ModuleOpen = false;
        DeviceAccess::SetErrorReporter(previousReporter);
        DeviceAccess::ResetState();
        VendorLibraryDriver::Unload();
    }

    // Presses a button and returns the library calls it made.
    std::vector<std::string> Press(QPushButton *button)
    {
        fake.ClearLog();
        WindowClicks::Click(button);
        return fake.Log();
    }

    QString StatusText() const { return window->StatBar->currentMessage(); }

    FakeVendorLibrary fake;
    std::unique_ptr<TFtdiForm> window;
    DeviceAccess::ErrorReporter previousReporter;
    std::vector<std::string> errorTexts;
    std::vector<std::string> errorReasons;
    std::string h; // the module's handle as the log shows it
};

TEST_F(VendorLibraryWindowTest, DevicesOpenSendCloseMakeExactlyTheModulesCalls)
{
    const std::string block = "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f";
    struct Step {
        QPushButton *button;
        std::vector<std::string> calls;
        QString statusBar;
    };
    const std::vector<Step> steps{
        {window->BT_List,
         {"FT_ListDevices(addr, null, 0x80000000)", "FT_ListDevices(0, addr, 0x40000002)",
          "FT_ListDevices(0, addr, 0x40000001)"},
         QStringLiteral("1")},
        {window->BT_open,
         {"FT_OpenEx(\"uniwersalny modul usb\", 2, addr)",
          "FT_SetDataCharacteristics(" + h + ", 8, 0, 0)",
          "FT_SetFlowControl(" + h + ", 0, 17, 19)", "FT_SetTimeouts(" + h + ", 100, 100)",
          "FT_SetDivisor(" + h + ", 12)"},
         QStringLiteral("Moduł usb otwarty")},
        {window->BT_Send,
         {"FT_Purge(" + h + ", 1)", "FT_Write(" + h + ", " + block + ", 32, addr)",
          "FT_Read(" + h + ", addr, 32, addr)"},
         QStringLiteral("Moduł usb otwarty")},
        {window->BT_close, {"FT_Close(" + h + ")"}, QStringLiteral("Moduł usb zamknięty")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.button->text().toStdString());
        EXPECT_EQ(Press(step.button), step.calls);
        EXPECT_EQ(StatusText(), step.statusBar);
    }

    EXPECT_EQ(window->DevMemo->toPlainText(),
              QStringLiteral(
                  "uniwersalny modul usb   FT5EED01\nWysłano znaków :  32\nOdebrano znaków :  32"));
    EXPECT_EQ(window->RcvMemo->toPlainText(), QStringLiteral("0123456789:;<=>?@ABCDEFGHIJKLMNO"));
    EXPECT_TRUE(errorTexts.empty());
    EXPECT_EQ(fake.Control().openHandles, 0u);
}

TEST_F(VendorLibraryWindowTest, ClosingTheWindowWithTheModuleOpenClosesItInTheLibrary)
{
    Press(window->BT_open);
    ASSERT_EQ(fake.Control().openHandles, 1u);

    fake.ClearLog();
    window->close();

    EXPECT_EQ(fake.Log(), std::vector<std::string>{"FT_Close(" + h + ")"});
    EXPECT_EQ(fake.Control().openHandles, 0u);
}

// The library's own statuses must come through to the boxes the user reads,
// and a failed open must stop the window from configuring a module it lacks.
TEST_F(VendorLibraryWindowTest, TheLibrarysFailuresReachTheUserAsTheirBoxes)
{
    fake.Control().deviceCount = 0;
    EXPECT_EQ(Press(window->BT_open),
              std::vector<std::string>{"FT_OpenEx(\"uniwersalny modul usb\", 2, addr)"});
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(StatusText(), QStringLiteral("Start programu"));

    fake.Control().deviceCount = 1;
    Press(window->BT_open);
    fake.Control().status[FakeFtd2xx::Read] = Status::IoError;
    Press(window->BT_Send);

    EXPECT_EQ(errorTexts, (std::vector<std::string>{
                              "Open_USB_Device_By_Device_Description - Device Not Found....",
                              "FT_Read - General IO Error..."}));
    EXPECT_TRUE(window->DevMemo->toPlainText().endsWith(QStringLiteral("Odebrano znaków :  0")));
}

// With the library missing (or lacking a call) the program still opens the
// window, on no driver that gives the load's failure as its reason; every
// press then says in words what is missing instead of an unknown status.
TEST_F(VendorLibraryWindowTest, WithoutTheLibraryEachPressSaysWhatIsMissing)
{
    const std::string absent = "umt-absent-library";
    ASSERT_EQ(VendorLibraryDriver::LoadFromSystem(absent.c_str()), nullptr);
    const std::string &failure = VendorLibraryDriver::LoadFailure();
    DeviceAccess::UseDriver(&NoDriver::Saying(failure));

    Press(window->BT_List);
    Press(window->BT_open);

    EXPECT_EQ(errorTexts, (std::vector<std::string>{
                              "GetFTDeviceCount - Not Supported...",
                              "Open_USB_Device_By_Device_Description - Not Supported...",
                          }));
    EXPECT_EQ(errorReasons, (std::vector<std::string>{failure, failure}));
    EXPECT_EQ(failure.rfind("The chip maker's driver library " + absent + " ", 0), 0u) << failure;
    EXPECT_FALSE(ModuleOpen);
    EXPECT_EQ(StatusText(), QStringLiteral("Start programu"));
}

} // namespace
