#pragma once
// The demo's tray as a file that a person fills from the station window:
// which module sits in each of the tray's USB ports. Every process that is
// given the file (the window's and each test's child) reads it at each
// driver call, so they all see the same tray at the same moment, as with
// real modules.
//
// One line per occupied port, "LOCATION KIND SERIAL", e.g.
// "1-1.2 wrong-byte UMD00007"; a port without a line is empty.

#include <optional>
#include <string>
#include <vector>

namespace SimulatedDriver {

enum class TrayModuleKind {
    Good,      // loops every byte back
    Silent,    // answers nothing
    WrongByte, // answers the test block with one byte changed
};

struct TrayFileEntry {
    std::string location;
    TrayModuleKind kind = TrayModuleKind::Good;
    std::string serialNumber;

    bool operator==(const TrayFileEntry &) const = default;
};

// "good", "silent", "wrong-byte"
const char *TrayKindName(TrayModuleKind kind);

std::string TrayFileText(const std::vector<TrayFileEntry> &entries);
// Lines that say nothing sensible are left out: the file is the demo's own.
std::vector<TrayFileEntry> ParseTrayFile(const std::string &text);

// The file's entries now; nothing when it cannot be read (written at this
// very moment on a system without atomic replacement).
std::optional<std::vector<TrayFileEntry>> ReadTrayFile(const std::string &path);

} // namespace SimulatedDriver
