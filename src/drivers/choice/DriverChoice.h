#pragma once
// Which driver the real program talks to a module through: the chip maker's
// library or the kernel's USB serial ports. Left to itself the program takes
// the library when it loads with all nine calls and sees at least one module,
// or when the kernel has no serial port of the chip maker's (vendor 0403);
// otherwise the kernel's ports. `--driver=library` or `--driver=serial`
// forces one.
//
// The chosen table is handed out wrapped: calls go straight through, and when
// an open finds no module while the other driver would have seen one, the
// "Device Not Found" failure carries a reason that says so and how to choose
// the other driver.

#include "DriverApi.h"

#include <cstdint>
#include <string>

namespace DriverChoice {

enum class Preference { Automatic, Library, Serial };

// What each driver sees; a driver that is not there, or whose count fails,
// sees nothing.
struct Census {
    bool libraryLoaded = false;
    std::uint32_t libraryModules = 0;
    bool kernelPortsDriver = false;
    std::uint32_t kernelPorts = 0; // kernel serial ports of vendor 0403
};

enum class Pick { Library, Serial, None };

// The rule alone.
Pick Decide(Preference preference, const Census &census);

struct Choice {
    // The table to hand to the layer; null when the forced driver cannot be
    // used on this system.
    const DriverTable *driver = nullptr;
    // Which one that is (None for a program without a choice).
    Pick pick = Pick::None;
    // For people: why this driver, or why none.
    std::string why;
    // Without a driver: what the window's error boxes say under their text.
    // What is missing and where when that is the chip maker's library (on
    // Windows the only way in), else the same as `why`.
    std::string whatIsMissing;
};

// Loads the maker's library (from `vendorLibraryPath`, for tests only; the
// real program passes none), counts what each driver sees and chooses. The
// library, once loaded, stays loaded for the run: its threads may outlive
// the last call.
Choice ForRealModules(Preference preference = Preference::Automatic,
                      const char *vendorLibraryPath = nullptr);

// For tests: the driver tables behind the choice last made (null when not
// there).
const DriverTable *ChosenDriver();
const DriverTable *OtherDriver();

} // namespace DriverChoice
