/*
 * Listens for tty and USB device events through a udev monitor and reduces them to one answer:
 * whether something was added or removed. The constructor does the setup and keeps a udev failure
 * as text; without a monitor, Descriptor gives -1 and TakeEvents false. A caller waits on the
 * descriptor, then drains it with TakeEvents; PortReady needs only the udev context.
 */
#include "UsbDeviceEvents.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

struct UsbDeviceEvents::Monitor {
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;

    Monitor() = default;
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    ~Monitor()
    {
        if (monitor != nullptr)
            udev_monitor_unref(monitor);
        if (context != nullptr)
            udev_unref(context);
    }
};

namespace {

// udevd's control socket is there while the daemon runs.
bool UdevDaemonRuns() { return ::access("/run/udev/control", F_OK) == 0; }

std::string Why(const char *what, int error)
{
    // An error of 0 would read as "Success", so EINVAL's text stands in.
    return std::string(what) + ": " + std::strerror(error != 0 ? error : EINVAL);
}

} // namespace

UsbDeviceEvents::UsbDeviceEvents() : monitor_(std::make_unique<Monitor>())
{
    monitor_->context = udev_new();
    if (monitor_->context == nullptr) {
        failure_ = Why("udev", errno);
        return;
    }
    fromDaemon_ = UdevDaemonRuns();
    monitor_->monitor =
        udev_monitor_new_from_netlink(monitor_->context, fromDaemon_ ? "udev" : "kernel");
    udev_monitor *m = monitor_->monitor;
    // Filters go in before receiving starts, so no unwanted event is queued first.
    if (m == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(m) < 0) {
        failure_ = Why("udev's monitor", errno);
        if (m != nullptr)
            udev_monitor_unref(m);
        // Null tells the other methods there is no monitor and keeps Monitor's destructor from
        // releasing it twice.
        monitor_->monitor = nullptr;
    }
}

UsbDeviceEvents::~UsbDeviceEvents() = default;

int UsbDeviceEvents::Descriptor() const
{
    return monitor_->monitor != nullptr ? udev_monitor_get_fd(monitor_->monitor) : -1;
}

bool UsbDeviceEvents::TakeEvents()
{
    if (monitor_->monitor == nullptr)
        return false;
    bool changed = false;
    // The monitor's socket does not block: this ends when nothing is left.
    while (udev_device *device = udev_monitor_receive_device(monitor_->monitor)) {
        const char *action = udev_device_get_action(device);
        if (action != nullptr &&
            (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(device);
    }
    return changed;
}

bool UsbDeviceEvents::PortReady(const std::string &device) const
{
    if (!fromDaemon_ || monitor_->context == nullptr)
        return true;
    // "/dev/ttyUSB0" gives "ttyUSB0"; without a slash, npos + 1 wraps to 0 and the whole name
    // stays.
    const std::string name = device.substr(device.rfind('/') + 1);
    udev_device *tty =
        udev_device_new_from_subsystem_sysname(monitor_->context, "tty", name.c_str());
    if (tty == nullptr)
        return false; // gone again
    const bool ready = udev_device_get_is_initialized(tty) > 0;
    udev_device_unref(tty);
    return ready;
}
