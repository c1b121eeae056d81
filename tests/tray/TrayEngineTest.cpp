// The tray engine's view of the attached modules, on the simulated driver: a
// module pulled while the layer lists, name by name, must not make a module
// that is not there (one module's serial number in another's port). The
// children here are a program that does not exist, so each test ends at
// once with an error; the real children run in the program tests and the
// test bed.

#include "TrayEngine.h"
#include "DeviceAccess.h"
#include "SimulatedDriver.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Sim = SimulatedDriver;

namespace {

class TrayEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sim::Reset();
        DeviceAccess::ResetState();
        DeviceAccess::UseDriver(&Sim::Driver());
        std::vector<Sim::Module> tray(2);
        tray[0].serialNumber = "UMU00001";
        tray[0].location = "1-1.1";
        tray[1].serialNumber = "UMU00002";
        tray[1].location = "1-1.2";
        Sim::SetModules(tray);
        pulled_ = false;
        // The first module is pulled just after the layer took its serial
        // number, before its location.
        Sim::SetCallObserver([this](const Sim::CallRecord &record) {
            if (record.call == Sim::Call::ListSerialNumber && !pulled_) {
                pulled_ = true;
                Sim::Unplug(0);
            }
        });
    }
    void TearDown() override
    {
        Sim::SetCallObserver({});
        DeviceAccess::ResetState();
        Sim::Reset();
    }

    Tray::TraySetup WatchSetup(std::vector<std::string> &arrived, QEventLoop &loop, bool &finished,
                               std::function<void()> &stop)
    {
        Tray::TraySetup setup;
        setup.program = QStringLiteral("umt-no-such-program");
        setup.arguments = [](const Tray::Module &) { return QStringList(); };
        setup.filter.description = "uniwersalny modul usb";
        setup.events.arrived = [&arrived](const Tray::Module &module) {
            arrived.push_back(module.location + ' ' + module.serialNumber);
        };
        // Stopped once a test has ended: the watch would go on.
        setup.events.testFinished = [&stop](const Tray::Module &, const TestOutcome &) { stop(); };
        setup.events.finished = [&loop, &finished] {
            finished = true;
            loop.quit();
        };
        return setup;
    }

private:
    bool pulled_ = false;
};

TEST_F(TrayEngineTest, AModulePulledWhileTheLayerListsMakesNoModuleOfTwoModulesNames)
{
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "--watch" : "--all");
        SetUp();
        std::vector<std::string> arrived;
        QEventLoop loop;
        bool finished = false;
        std::function<void()> stop;
        Tray::TrayEngine engine(WatchSetup(arrived, loop, finished, stop));
        stop = [&engine] { engine.Stop(); };
        if (watch)
            engine.Watch(nullptr);
        else
            engine.Once();
        // Only reached if the test never ends.
        QTimer::singleShot(20000, &loop, [&loop] { loop.quit(); });
        if (!finished)
            loop.exec();
        EXPECT_TRUE(finished);
        EXPECT_EQ(arrived, (std::vector<std::string>{"1-1.2 UMU00002"}));
        TearDown();
    }
}

} // namespace
