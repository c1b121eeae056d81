#pragma once
// The system telling when USB serial ports and USB devices come and go: udev's
// monitor, which a program waits on through one descriptor and which costs
// nothing while nothing happens. The events come once udev has finished with
// the device (its rules run, the port's permissions set), so a port seen here
// is one a program may open. On a system where udev's daemon does not run
// (a container, a minimal guest), the kernel's own events come instead, as
// nobody would set anything up after them.
//
// Only this file's implementation includes libudev.

#include <memory>
#include <string>

class UsbDeviceEvents {
public:
    UsbDeviceEvents();
    ~UsbDeviceEvents();
    UsbDeviceEvents(const UsbDeviceEvents &) = delete;
    UsbDeviceEvents &operator=(const UsbDeviceEvents &) = delete;

    // Readable when events have come; -1 when the monitor could not be set up
    // (Failure() says why).
    int Descriptor() const;
    const std::string &Failure() const { return failure_; }

    // Takes every event that has come, without waiting: whether any of them
    // added or removed a tty or a USB device, so that the attached modules
    // may have changed.
    bool TakeEvents();

    // Whether udev has finished with the tty `device` ("/dev/ttyUSB0"): a
    // port appears in sysfs, where the listing looks, before udev's rules
    // for it have run, and an event of another device (its USB device's)
    // can make the listing look in between. Always true where udev's daemon
    // does not run.
    bool PortReady(const std::string &device) const;

private:
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
    std::string failure_;
    bool fromDaemon_ = false;
};
