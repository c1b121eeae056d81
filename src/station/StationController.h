#pragma once
// The station at work: the tray's watch tests each module plugged in (one
// child process per module, as --watch), the board keeps what each slot
// shows and the batch's counts, the window shows it, and a beep says FAIL
// and ERROR.

#include "DemoTrayPanel.h"
#include "ModuleChanges.h"
#include "StationBoard.h"
#include "StationWindow.h"
#include "TrayEngine.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Station {

struct StationSetup {
    // What the children are and which modules are tested; the events are
    // the station's own.
    Tray::TraySetup tray;
    std::vector<std::pair<QString, QString>> slotNames; // --slots
    bool quiet = false;                                 // --quiet
    bool recording = false;                             // --record
    // The word that modules came or went; polling where null.
    std::function<std::unique_ptr<Tray::ModuleChanges>()> changes;
    std::optional<DemoTray> demoTray;
    // The system's beep; the tests listen instead.
    std::function<void()> beep;
    // Called once every test has ended after the window was closed (or the
    // run was asked to stop).
    std::function<void()> stopped;
    // Set up, once the application object is there, what asks the run to
    // stop from outside (Ctrl-C, SIGTERM, the end of standard input): it
    // calls `stop`, which ends the run as closing the window does.
    std::function<void(std::function<void()> stop)> hearStops;
};

class StationController {
public:
    explicit StationController(StationSetup setup);
    ~StationController() = default;
    StationController(const StationController &) = delete;
    StationController &operator=(const StationController &) = delete;

    // Shows the window and starts the watch.
    void Start();
    // Stops the watch; `stopped` follows once every child has ended.
    void Stop();

    StationWindow &Window() { return window_; }
    const StationBoard &Board() const { return board_; }
    std::size_t Running() const { return engine_->Running(); }

private:
    Tray::TraySetup WithEvents(Tray::TraySetup tray);
    void Arrived(const Tray::Module &module);
    void Pulled(const Tray::Module &module);
    void Finished(const Tray::Module &module, const TestOutcome &outcome);
    void ListingFailed(const DeviceAccess::ErrorReport &report);
    void AllEnded();

    StationSetup setup_;
    StationBoard board_;
    StationWindow window_;
    std::unique_ptr<Tray::TrayEngine> engine_;
    bool stopped_ = false;
};

// Where a verdict went, as far as its outcome tells it.
Kept KeptOf(const TestOutcome &outcome, bool recording);
// Whether the records say this was the module's first test (its attempt
// 1); nothing where they do not tell.
std::optional<bool> FirstAttemptOf(const TestOutcome &outcome);

} // namespace Station
