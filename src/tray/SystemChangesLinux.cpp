/*
 * Lets the event loop wait on the descriptor of UsbDeviceEvents, so that nothing runs until there
 * is something to read; `changed` is then called if TakeEvents says the events matter.
 */
#include "ModuleChanges.h"
#include "UsbDeviceEvents.h"

#include <QSocketNotifier>

namespace Tray {

namespace {

class UdevChanges : public ModuleChanges {
public:
    explicit UdevChanges(std::unique_ptr<UsbDeviceEvents> events)
        : events_(std::move(events)), notifier_(events_->Descriptor(), QSocketNotifier::Read)
    {
        // A notifier is enabled when built; it stays off until Start has given it something to
        // call.
        notifier_.setEnabled(false);
    }

    void Start(std::function<void()> changed) override
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [this, changed = std::move(changed)] {
                             if (events_->TakeEvents())
                                 changed();
                         });
        notifier_.setEnabled(true);
    }

    bool Ready(const std::string &port) const override
    {
        // A module listed without a port has nothing to wait for.
        return port.empty() || events_->PortReady(port);
    }

private:
    // Declared before notifier_, which is built from its descriptor and is destroyed before it.
    std::unique_ptr<UsbDeviceEvents> events_;
    QSocketNotifier notifier_;
};

} // namespace

std::unique_ptr<ModuleChanges> SystemChanges(std::string &why)
{
    auto events = std::make_unique<UsbDeviceEvents>();
    // Checked before a notifier is built on the descriptor; `why` is set only here.
    if (events->Descriptor() < 0) {
        why = events->Failure();
        return nullptr;
    }
    return std::make_unique<UdevChanges>(std::move(events));
}

} // namespace Tray
