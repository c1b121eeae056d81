#pragma once
// What the station window shows, without the window: a tile per slot (a USB
// port) with the state of the module last plugged in there, the scanned
// label that the next module must carry, and the batch's counts. The tray's
// events come in; the window draws what this holds.

#include "ModuleListing.h"
#include "TestOutcome.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Station {

enum class TileState { Empty, Testing, Pass, Fail, Error };

// "empty", "testing", "PASS", "FAIL", "ERROR"
QString StateWord(TileState state);

// Where a verdict went, as the module's own test says (--record).
enum class Kept { NotAsked, Recorded, WaitsForUpload, NotRecorded };

struct Tile {
    QString name;
    // The port it stands for, in the driver's code; empty for a tile of a
    // driver that tells no port (one module at a time, by serial number).
    std::string location;
    TileState state = TileState::Empty;
    // A module sits in the slot now.
    bool present = false;
    // The module has gone; its verdict stays until the next one comes.
    bool pulled = false;
    std::string serialNumber; // the driver's bytes
    // When the test started (testing) or ended (a verdict).
    std::chrono::system_clock::time_point at;
    // For FAIL and ERROR: the first difference or the failed call's text,
    // and a label that did not match.
    QString detail;
    Kept kept = Kept::NotAsked;

    // Which plug-in of this slot the tile shows; a test of an earlier one
    // that ends later (the module pulled and another plugged in meanwhile)
    // is counted but not shown.
    std::string moduleKey;
    unsigned plugIn = 0;
    std::optional<QString> label; // what the scanner read for this module

    // The plug-ins whose tests have not ended yet, oldest first: the tray
    // tests one plug-in of a module at a time, in order.
    struct Waiting {
        std::string moduleKey;
        unsigned plugIn = 0;
        std::optional<QString> label;
    };
    std::vector<Waiting> waiting;
};

struct BatchCounts {
    int tested = 0;
    int passed = 0;
    int failed = 0;
    int erred = 0;
    // Modules (by serial number) first tested in this batch, and how many
    // of those passed that first test.
    int firstTests = 0;
    int firstPassed = 0;

    std::optional<double> FirstPassYield() const
    {
        return firstTests == 0 ? std::nullopt
                               : std::optional<double>(static_cast<double>(firstPassed) /
                                                       static_cast<double>(firstTests));
    }
};

class StationBoard {
public:
    // Named slots (--slots) in their order, as text; the locations are
    // taken into the driver's code here. A tile for any other port comes
    // after them when a module shows up there.
    explicit StationBoard(const std::vector<std::pair<QString, QString>> &namedSlots);

    // Each returns the tile that changed, if one did.
    std::optional<std::size_t> Arrived(const ModuleListing::Module &module);
    std::optional<std::size_t> Pulled(const ModuleListing::Module &module);
    // `firstAttempt`: whether the records say this was the module's first
    // test there; nothing: this session decides.
    std::optional<std::size_t> Finished(const ModuleListing::Module &module,
                                        const TestOutcome &outcome, Kept kept,
                                        std::optional<bool> firstAttempt = std::nullopt);

    // A scanned label (trimmed) for the next module plugged in; an empty one
    // takes the last back.
    void Scanned(const QString &label);
    const std::optional<QString> &WaitingLabel() const { return waitingLabel_; }

    // The counts start again; what was first tested before stays so.
    void NewBatch() { batch_ = {}; }

    const std::vector<Tile> &Tiles() const { return tiles_; }
    const BatchCounts &Batch() const { return batch_; }

private:
    std::optional<std::size_t> TileOf(const ModuleListing::Module &module) const;
    std::size_t TileFor(const ModuleListing::Module &module);

    std::vector<Tile> tiles_;
    std::optional<QString> waitingLabel_;
    BatchCounts batch_;
    std::set<std::string> testedBefore_; // serial numbers, this session
};

} // namespace Station
