// Start-up as the programs run it: its own application object, the window,
// the message loop, and the end of the run when the window closes.

#include "StartUp.h"
#include "DeviceAccess.h"
#include "drivers/SimulatedDriver.h"
#include "u_main.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool listedDuringTheRun = false;

// Runs inside the application's constructor: queues what a user does once the
// loop runs, ending with closing the window.
void DriveTheWindow()
{
    QTimer::singleShot(0, [] {
        FtdiForm->BT_List->click();
        listedDuringTheRun = !DeviceAccess::DeviceString.empty();
        FtdiForm->BT_open->click();
        FtdiForm->close();
    });
}

TEST(StartUp, ClosingTheWindowEndsTheRunAndClosesTheOpenModule)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", UMT_TEST_PLATFORM);
    DeviceAccess::ResetState();
    SimulatedDriver::Reset();
    ModuleOpen = false;
    qAddPreRoutine(DriveTheWindow);

    char name[] = "startup_tests";
    char *argv[] = {name, nullptr};
    const int exitCode = RunTester(1, argv, SimulatedDriver::Driver());

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(DeviceAccess::CurrentDriver(), &SimulatedDriver::Driver());
    EXPECT_TRUE(listedDuringTheRun);
    EXPECT_TRUE(DeviceAccess::DeviceString.empty());
    EXPECT_FALSE(SimulatedDriver::IsOpen());
    ASSERT_FALSE(SimulatedDriver::CallLog().empty());
    EXPECT_EQ(SimulatedDriver::CallLog().back().call, SimulatedDriver::Call::Close);
    EXPECT_EQ(FtdiForm, nullptr);
}

} // namespace
