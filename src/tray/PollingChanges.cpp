/*
 * Calls `changed` at each tick of a timer without checking whether anything differs; comparing the
 * listings is left to the caller.
 */
#include "ModuleChanges.h"

#include <QTimer>

#include <algorithm>

namespace Tray {

namespace {

class Polling : public ModuleChanges {
public:
    // Shorter intervals are raised: 100 becomes 250, while 1000 stays.
    explicit Polling(int intervalMs) { timer_.setInterval(std::max(intervalMs, 250)); }

    void Start(std::function<void()> changed) override
    {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(changed));
        timer_.start();
    }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<ModuleChanges> PollingChanges(int intervalMs)
{
    return std::make_unique<Polling>(intervalMs);
}

} // namespace Tray
