/*
 * Joins the tray's engine, the board and the window: each engine event changes the board first,
 * and the window then draws from it. `Start` shows the window before the watch begins. `Stop` only
 * asks the engine to end; its `finished` event leads to `AllEnded`, which lets the window close
 * and tells the owner.
 */
#include "StationController.h"

#include "SafeText.h"

#include <QApplication>

namespace Station {

Kept KeptOf(const TestOutcome &outcome, bool recording)
{
    // Without recording, whatever the outcome says of a record is passed over.
    if (!recording)
        return Kept::NotAsked;
    // A child that said nothing of its record kept none.
    if (!outcome.record)
        return Kept::NotRecorded;
    switch (outcome.record->keeping) {
    case Keeping::Recorded:
        return Kept::Recorded;
    case Keeping::WaitingForUpload:
        return Kept::WaitsForUpload;
    case Keeping::NotRecorded:
        break;
    }
    return Kept::NotRecorded;
}

std::optional<bool> FirstAttemptOf(const TestOutcome &outcome)
{
    // An attempt of 0 or less tells nothing, and the board then goes by its own session; 1 gives
    // true, 3 gives false.
    if (!outcome.record || outcome.record->attempt <= 0)
        return std::nullopt;
    return outcome.record->attempt == 1;
}

// The members are built in the order they are declared, so the engine comes last and is destroyed
// first, while the board and window its events use still exist.
StationController::StationController(StationSetup setup)
    : setup_(std::move(setup)), board_(setup_.slotNames),
      window_({[this](const QString &label) {
                   board_.Scanned(label);
                   window_.ShowCounts(board_);
               },
               [this] {
                   board_.NewBatch();
                   window_.ShowCounts(board_);
               },
               [this] { Stop(); }},
              setup_.demoTray, setup_.recording),
      engine_(std::make_unique<Tray::TrayEngine>(WithEvents(setup_.tray)))
{
    // `Finished` calls this without a check, so it must be filled in here.
    if (!setup_.beep)
        setup_.beep = [] { QApplication::beep(); };
    window_.ShowBoard(board_);
}

Tray::TraySetup StationController::WithEvents(Tray::TraySetup tray)
{
    Tray::TrayEvents &events = tray.events;
    events.arrived = [this](const Tray::Module &m) { Arrived(m); };
    events.pulled = [this](const Tray::Module &m) { Pulled(m); };
    events.testFinished = [this](const Tray::Module &m, const TestOutcome &o) { Finished(m, o); };
    events.listingFailed = [this](const DeviceAccess::ErrorReport &r) { ListingFailed(r); };
    events.finished = [this] { AllEnded(); };
    return tray;
}

void StationController::Start()
{
    window_.show();
    std::unique_ptr<Tray::ModuleChanges> changes;
    if (setup_.changes)
        changes = setup_.changes();
    // Polling also steps in when `changes` is set but returns null.
    engine_->Watch(changes ? std::move(changes) : Tray::PollingChanges());
}

void StationController::Stop()
{
    window_.ShowMessage(QStringLiteral("Stopping: the tests in progress end first"));
    engine_->Stop();
}

void StationController::Arrived(const Tray::Module &module)
{
    if (const std::optional<std::size_t> tile = board_.Arrived(module))
        window_.ShowTile(board_, *tile);
    window_.ShowCounts(board_);
}

void StationController::Pulled(const Tray::Module &module)
{
    if (const std::optional<std::size_t> tile = board_.Pulled(module))
        window_.ShowTile(board_, *tile);
}

void StationController::Finished(const Tray::Module &module, const TestOutcome &outcome)
{
    const std::optional<std::size_t> tile =
        board_.Finished(module, outcome, KeptOf(outcome, setup_.recording),
                        setup_.recording ? FirstAttemptOf(outcome) : std::nullopt);
    // Before the return below, because a result for an earlier plug-in changes the counts without
    // changing a tile.
    window_.ShowCounts(board_);
    if (!tile)
        return;
    window_.ShowTile(board_, *tile);
    // Read from the board, not from the outcome: a module that passed under a wrong label is a
    // fail there and beeps too.
    const TileState state = board_.Tiles()[*tile].state;
    if ((state == TileState::Fail || state == TileState::Error) && !setup_.quiet)
        setup_.beep();
}

void StationController::ListingFailed(const DeviceAccess::ErrorReport &report)
{
    QString message = QString::fromLocal8Bit(report.text);
    if (!report.reason.empty())
        message += QStringLiteral(" ") + QString::fromLocal8Bit(report.reason);
    // A reason may quote what a device or another program calls itself.
    window_.ShowMessage(SafeText::ForWindow(message));
}

void StationController::AllEnded()
{
    // Only the first call gets past this, so `stopped` is called at most once.
    if (std::exchange(stopped_, true))
        return;
    window_.AllowClose();
    if (setup_.stopped)
        setup_.stopped();
}

} // namespace Station
