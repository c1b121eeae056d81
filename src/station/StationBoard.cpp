/*
 * Turns plug-ins, pulls and test results into tile states and batch counts. `Arrived` finds or
 * adds a tile, gives the plug-in a number and queues it in the tile's `waiting` list; `Finished`
 * takes the oldest entry of that module out again and compares its number with the tile's, to tell
 * a result to show from one only to count. `Pulled` drops queued plug-ins that will not be tested.
 * A scanned label is held in `waitingLabel_` until the next arrival takes it. Tiles are added but
 * not removed, so an index handed out stays good.
 */
#include "StationBoard.h"

#include "DeviceNames.h"
#include "SafeText.h"
#include "TrayEngine.h"

#include <algorithm>

namespace Station {

namespace {

// A serial number as text, exactly, to hold against a scanned label.
QString SerialText(const std::string &serialNumber) { return DeviceNames::AsText(serialNumber); }

// The failed call's text (the layer's 8-bit one) or how the first answer
// that was not good differed.
QString WhatWentWrong(const TestOutcome &outcome)
{
    // A failed call comes before any difference in the answers, and a difference in one byte
    // before the general text.
    if (!outcome.errors.empty())
        return SafeText::ForWindow(QString::fromLocal8Bit(outcome.errors.front().text));
    if (outcome.firstByteDifference)
        return QString::fromStdString(outcome.firstByteDifference->Text());
    return QString::fromStdString(outcome.firstDifference);
}

} // namespace

QString StateWord(TileState state)
{
    switch (state) {
    case TileState::Empty:
        return QStringLiteral("empty");
    case TileState::Testing:
        return QStringLiteral("testing");
    case TileState::Pass:
        return QStringLiteral("PASS");
    case TileState::Fail:
        return QStringLiteral("FAIL");
    case TileState::Error:
        break;
    }
    return QStringLiteral("ERROR");
}

StationBoard::StationBoard(const std::vector<std::pair<QString, QString>> &namedSlots)
{
    for (const auto &[name, location] : namedSlots) {
        Tile tile;
        tile.name = name;
        // A location the driver's code cannot hold matches no port; the
        // tile stays empty, as the slot of a port nothing is plugged into.
        tile.location = DeviceNames::FromQString(location).value_or("\n");
        tiles_.push_back(tile);
    }
}

std::optional<std::size_t> StationBoard::TileOf(const ModuleListing::Module &module) const
{
    const std::string key = Tray::KeyOf(module);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const Tile &tile = tiles_[i];
        const bool waitedFor =
            std::any_of(tile.waiting.begin(), tile.waiting.end(),
                        [&key](const Tile::Waiting &w) { return w.moduleKey == key; });
        // A module with a port is matched by the port alone, whichever module the tile showed
        // last. One without a port can only be known by its key, either as the module shown or as
        // one whose test has not ended; the second keeps a late result findable after another
        // module took the tile.
        if (module.location.empty() ? tile.location.empty() && (tile.moduleKey == key || waitedFor)
                                    : tile.location == module.location)
            return i;
    }
    return std::nullopt;
}

std::size_t StationBoard::TileFor(const ModuleListing::Module &module)
{
    if (const std::optional<std::size_t> known = TileOf(module))
        return *known;
    if (module.location.empty()) {
        // No port to go by: the first tile without a module takes it.
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            if (tiles_[i].location.empty() && !tiles_[i].present)
                return i;
    }
    Tile tile;
    tile.location = module.location;
    // Without a port the tile is named by its position, counted from 1: after two tiles the new
    // one is "3".
    tile.name = module.location.empty() ? QString::number(tiles_.size() + 1)
                                        : DeviceNames::ForWindow(module.location);
    tiles_.push_back(tile);
    return tiles_.size() - 1;
}

std::optional<std::size_t> StationBoard::Arrived(const ModuleListing::Module &module)
{
    // This may add a tile and so move the vector's elements; the reference below is taken only
    // afterwards.
    const std::size_t index = TileFor(module);
    Tile &tile = tiles_[index];
    tile.moduleKey = Tray::KeyOf(module);
    tile.plugIn += 1;
    tile.present = true;
    tile.pulled = false;
    tile.state = TileState::Testing;
    tile.serialNumber = module.serialNumber;
    tile.at = std::chrono::system_clock::now();
    tile.detail.clear();
    tile.kept = Kept::NotAsked;
    // The label goes to this one plug-in and is cleared, so the module after it is not held
    // against the same label.
    tile.label = std::exchange(waitingLabel_, std::nullopt);
    tile.waiting.push_back({tile.moduleKey, tile.plugIn, tile.label});
    return index;
}

std::optional<std::size_t> StationBoard::Pulled(const ModuleListing::Module &module)
{
    const std::optional<std::size_t> index = TileOf(module);
    if (!index)
        return std::nullopt;
    Tile &tile = tiles_[*index];
    const std::string key = Tray::KeyOf(module);
    // A plug-in whose test had not started yet never will be tested: only
    // the oldest one of this module can be running.
    const auto first = std::find_if(tile.waiting.begin(), tile.waiting.end(),
                                    [&key](const Tile::Waiting &w) { return w.moduleKey == key; });
    if (first != tile.waiting.end())
        tile.waiting.erase(std::remove_if(first + 1, tile.waiting.end(),
                                          [&key](const Tile::Waiting &w) {
                                              return w.moduleKey == key;
                                          }),
                           tile.waiting.end());
    // Another module has taken the tile since, so this pull must not change what it shows.
    if (tile.moduleKey != key)
        return std::nullopt;
    tile.present = false;
    tile.pulled = true;
    // Example: a module is plugged in (1), pulled and plugged in again (2) while test 1 still
    // runs. A second pull erases entry 2 above, so number 2 is no longer waiting and the tile goes
    // empty. Pulled during its own test, the entry stays and the tile remains at testing until the
    // result comes.
    const bool untested =
        std::none_of(tile.waiting.begin(), tile.waiting.end(),
                     [&tile](const Tile::Waiting &w) { return w.plugIn == tile.plugIn; });
    if (tile.state == TileState::Testing && untested) {
        // Gone before its test could start: nothing to show for it.
        tile.state = TileState::Empty;
        tile.pulled = false;
    }
    return index;
}

std::optional<std::size_t> StationBoard::Finished(const ModuleListing::Module &module,
                                                  const TestOutcome &outcome, Kept kept,
                                                  std::optional<bool> firstAttempt)
{
    const std::optional<std::size_t> index = TileOf(module);
    if (!index)
        return std::nullopt;
    Tile &tile = tiles_[*index];
    const std::string key = Tray::KeyOf(module);
    const auto entry = std::find_if(tile.waiting.begin(), tile.waiting.end(),
                                    [&key](const Tile::Waiting &w) { return w.moduleKey == key; });
    if (entry == tile.waiting.end())
        return std::nullopt;
    // Copied, because the erase below ends the life of the entry, and its number and label are
    // still needed.
    const Tile::Waiting which = *entry;
    tile.waiting.erase(entry);
    // The key alone is not enough: the same module plugged in twice has entries 1 and 2 while the
    // tile is at 2, so the result of 1 is counted but not shown.
    const bool shown = tile.moduleKey == key && tile.plugIn == which.plugIn;
    // Stopped before it tested anything (the window closing): no verdict.
    if (!outcome.Tested()) {
        if (shown && tile.state == TileState::Testing)
            tile.state = TileState::Empty;
        return shown ? index : std::nullopt;
    }

    // The serial number the test itself found goes before the one from the listing, which stands
    // in when the test found none.
    const std::string &serialNumber =
        outcome.serialNumber.empty() ? module.serialNumber : outcome.serialNumber;
    Verdict verdict = outcome.GetVerdict();
    QString detail = verdict == Verdict::Pass ? QString() : WhatWentWrong(outcome);
    // A wrong label turns a pass into a fail but leaves an error an error; the mismatch then
    // stands above what went wrong.
    if (which.label && *which.label != SerialText(serialNumber)) {
        // The module in the hand is not the one the label is for.
        if (verdict == Verdict::Pass)
            verdict = Verdict::Fail;
        const QString mismatch =
            QStringLiteral("label %1, module %2")
                .arg(SafeText::ForWindow(*which.label), DeviceNames::ForWindow(serialNumber));
        detail = detail.isEmpty() ? mismatch : mismatch + QChar('\n') + detail;
    }

    batch_.tested += 1;
    (verdict == Verdict::Pass   ? batch_.passed
     : verdict == Verdict::Fail ? batch_.failed
                                : batch_.erred) += 1;
    if (!serialNumber.empty()) {
        // The caller's word goes before this session's memory, which is updated either way. A
        // module that fails and then passes in one batch gives tested 2, passed 1, but firstTests
        // 1 and firstPassed 0, so its retry does not raise the first-pass yield.
        const bool first = firstAttempt.value_or(!testedBefore_.contains(serialNumber));
        testedBefore_.insert(serialNumber);
        if (first) {
            batch_.firstTests += 1;
            batch_.firstPassed += verdict == Verdict::Pass ? 1 : 0;
        }
    }
    if (!shown)
        return std::nullopt;
    tile.state = verdict == Verdict::Pass   ? TileState::Pass
                 : verdict == Verdict::Fail ? TileState::Fail
                                            : TileState::Error;
    tile.serialNumber = serialNumber;
    tile.at = outcome.finishedAt;
    tile.detail = detail;
    tile.kept = kept;
    return index;
}

void StationBoard::Scanned(const QString &label)
{
    const QString trimmed = label.trimmed();
    waitingLabel_ = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace Station
