#pragma once
// What tells the tray that the attached modules may have changed: udev's
// monitor on Linux (no work while nothing happens), or a look at the
// driver's listing at most four times a second where the system has no such
// word (Windows, the simulated module).

#include <functional>
#include <memory>
#include <string>

namespace Tray {

class ModuleChanges {
public:
    ModuleChanges() = default;
    ModuleChanges(const ModuleChanges &) = delete;
    ModuleChanges &operator=(const ModuleChanges &) = delete;
    virtual ~ModuleChanges() = default;
    // From now on `changed` is called (from the event loop) whenever the
    // listing may differ from the last one.
    virtual void Start(std::function<void()> changed) = 0;
    // Whether a listed module's port is ready for a test: the system may
    // list a port before it has finished setting it up, and then says so
    // with a later change.
    virtual bool Ready(const std::string &port) const
    {
        static_cast<void>(port);
        return true;
    }
};

// Every `intervalMs` milliseconds, at most four times a second.
std::unique_ptr<ModuleChanges> PollingChanges(int intervalMs = 250);

// udev's events on USB serial ports and USB devices; null where the system
// has none, with `why` set when it has but the monitor could not be set up.
std::unique_ptr<ModuleChanges> SystemChanges(std::string &why);

} // namespace Tray
