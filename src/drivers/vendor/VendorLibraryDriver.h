#pragma once
// The chip maker's own driver library, loaded at run time when it is
// installed: libftd2xx.so on Linux, ftd2xx.dll on Windows. Nothing of it is
// needed to build the tool; the nine calls are looked up by name and reached
// through thunks behind the ordinary driver table, so the device access layer
// cannot tell this driver from the others. The thunks turn the table's typed
// listing calls and open into FT_ListDevices' and FT_OpenEx's flags, and
// hand every status and count back unchanged: what DriverApi.h promises of a
// call is the library's to keep. It tells no port and no USB location
// (portNameOf and locationOf are null), so it opens by description or by
// serial number only.
// FT_Purge is looked up too but not required: where the library has it, each
// write first drops the input still waiting, so that a Send shows only what
// came back after its own block; without it, writes do not.

#include "DriverApi.h"

#include <string>

namespace VendorLibraryDriver {

// The library's file name on this system: "ftd2xx.dll" or "libftd2xx.so".
const char *LibraryFileName();

// Loads the library and looks up all nine calls. Returns the driver table,
// or null when the library is not there or lacks any call (then nothing of
// it stays loaded). `path` is for tests only: the real program passes none,
// so the library comes from the system's own place (on Windows the system
// directory, on Linux the system's library path) and never from the current
// or the program's folder.
//
// A library loaded earlier is released first, so a table handed out before
// answers Status::NotSupported from then on instead of calling into code
// that is gone.
const DriverTable *Load(const char *path = nullptr);

// As Load(), but looks for `fileName` in the system's own place instead of
// the library's real name: for tests of the search and of its wording.
const DriverTable *LoadFromSystem(const char *fileName);

// The driver table, loaded or not. While no library is loaded every call
// answers Status::NotSupported and the table's failure reason is
// LoadFailure(), so the error box says what was looked for and where. For a
// program that uses this driver even when Load failed.
const DriverTable &Driver();

// Releases the library. The table keeps answering Status::NotSupported.
void Unload();

bool IsLoaded();

// Why the last Load returned null, in words for people: which file was
// looked for where, and what was wrong with it (empty after a success).
const std::string &LoadFailure();

} // namespace VendorLibraryDriver
