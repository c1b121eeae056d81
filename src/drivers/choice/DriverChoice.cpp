/*
 * Picks one of two drivers, the chip maker's library or the kernel's serial ports, and hands out a
 * table that forwards to it. ForRealModules counts what each driver sees, Decide turns the counts
 * and the preference into a pick, and Wrap stores the pick and fills the forwarding table. The
 * forwarding calls read that stored pick each time they run, so one choice holds for the whole
 * process and a new one redirects tables handed out earlier. Nothing here locks this state. An
 * open that finds no device also counts modules again, to tell the user when the other driver
 * would have seen one.
 */
#include "DriverChoice.h"

#include "KernelPorts.h"
#include "VendorLibraryDriver.h"

namespace DriverChoice {

namespace {

// Null until a pick succeeds. The forwarding calls follow it unchecked, so it must be set before
// the wrapped table is used.
const DriverTable *chosen = nullptr;
// May be null even after a pick, when the second driver is not there; ModulesSeenBy then counts 0
// and no hint is given.
const DriverTable *other = nullptr;
Pick chosenPick = Pick::None;
// The reason the last call's failure carries, when the choice adds one.
std::string addedReason;

// A null table, a missing call and a failed count all come out as 0, so callers cannot tell them
// from a driver that sees no module.
std::uint32_t ModulesSeenBy(const DriverTable *table)
{
    if (table == nullptr || table->countDevices == nullptr)
        return 0;
    std::uint32_t count = 0;
    // After a failure the count holds whatever the driver left there, so it is dropped.
    if (table->countDevices(&count) != Status::Ok)
        return 0;
    return count;
}

std::string Counted(std::uint32_t count, const char *one, const char *many)
{
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

std::string PortsOfTheMaker(std::uint32_t count)
{
    return Counted(count, "serial port", "serial ports") + " of vendor 0403";
}

// What a "Device Not Found" from the chosen driver should add: that the
// other driver would have seen a module, and how to take it.
std::string OtherDriverHint()
{
    // Counted afresh, as modules may have come or gone since the choice. If the chosen driver sees
    // even one module, the name is what did not match, and switching drivers is not suggested.
    if (chosenPick == Pick::Library && ModulesSeenBy(chosen) == 0) {
        const std::uint32_t ports = ModulesSeenBy(other);
        if (ports > 0)
            return "The chip maker's library sees no module, but the kernel has " +
                   PortsOfTheMaker(ports) +
                   ". To use the kernel's serial ports, start the tool with --driver=serial.";
    }
    if (chosenPick == Pick::Serial && ModulesSeenBy(chosen) == 0) {
        const std::uint32_t modules = ModulesSeenBy(other);
        if (modules > 0)
            return "The kernel has no serial port of vendor 0403, but the chip maker's library "
                   "sees " +
                   Counted(modules, "module", "modules") +
                   ". To use the library, start the tool with --driver=library.";
    }
    return {};
}

// --- The wrapped table: every call straight through to the chosen driver ----

template <auto Entry, typename... Args>
DeviceStatus Through(Args... args)
{
    // LastFailureReason prefers this text, so a hint left from an earlier open would otherwise be
    // reported for this call's failure.
    addedReason.clear();
    const auto call = chosen->*Entry;
    return call != nullptr ? call(args...) : Status::NotSupported;
}

// Forwards like the other calls, but on DeviceNotFound builds a reason from the driver's own words
// and the hint. The status itself is passed on unchanged.
DeviceStatus Open(OpenBy by, const char *name, DriverHandle *handle)
{
    const DeviceStatus status =
        Through<&DriverTable::open, OpenBy, const char *, DriverHandle *>(by, name, handle);
    if (status != Status::DeviceNotFound)
        return status;
    // The driver's own reason first: counting below is a call of its own.
    std::string reason;
    if (chosen->lastFailureReason != nullptr)
        if (const char *own = chosen->lastFailureReason())
            reason = own;
    const std::string hint = OtherDriverHint();
    if (!hint.empty())
        reason += (reason.empty() ? "" : " ") + hint;
    // Stored even without a hint: the counting may have wiped the driver's own text, and this copy
    // keeps it. If both are empty, LastFailureReason asks the driver instead.
    addedReason = reason;
    return status;
}

// Does not go through Through, so asking leaves the added reason in place. That text holds until
// the next forwarded call clears it.
const char *LastFailureReason()
{
    if (!addedReason.empty())
        return addedReason.c_str();
    return chosen->lastFailureReason != nullptr ? chosen->lastFailureReason() : nullptr;
}

// The single table behind every choice, overwritten in place by Wrap.
DriverTable wrapped{};

// Leaves the wrapped table filled, so a table from an earlier choice must not be called after
// this: its entries would follow a null pointer.
void Forget()
{
    chosen = other = nullptr;
    chosenPick = Pick::None;
    addedReason.clear();
}

// The table must not be null, as it is copied; otherTable may be.
const DriverTable *Wrap(const DriverTable *table, Pick pick, const DriverTable *otherTable)
{
    chosen = table;
    other = otherTable;
    chosenPick = pick;
    addedReason.clear();
    // A copy of the chosen table, so that whatever else it says of itself (its
    // name, optional entries) comes along; the calls then go through here.
    wrapped = *table;
    // Set even where the driver has no such entry; Through then answers NotSupported.
    wrapped.countDevices = &Through<&DriverTable::countDevices, std::uint32_t *>;
    wrapped.descriptionOf = &Through<&DriverTable::descriptionOf, std::uint32_t, char *>;
    wrapped.serialNumberOf = &Through<&DriverTable::serialNumberOf, std::uint32_t, char *>;
    wrapped.open = &Open;
    wrapped.close = &Through<&DriverTable::close, DriverHandle>;
    wrapped.setDataCharacteristics = &Through<&DriverTable::setDataCharacteristics, DriverHandle,
                                              std::uint8_t, std::uint8_t, std::uint8_t>;
    wrapped.setFlowControl = &Through<&DriverTable::setFlowControl, DriverHandle, std::uint16_t,
                                      std::uint8_t, std::uint8_t>;
    wrapped.setTimeouts =
        &Through<&DriverTable::setTimeouts, DriverHandle, std::uint32_t, std::uint32_t>;
    wrapped.setDivisor = &Through<&DriverTable::setDivisor, DriverHandle, std::uint16_t>;
    wrapped.write =
        &Through<&DriverTable::write, DriverHandle, void *, std::uint32_t, std::uint32_t *>;
    wrapped.read =
        &Through<&DriverTable::read, DriverHandle, void *, std::uint32_t, std::uint32_t *>;
    // Set even if the driver gives no reasons, since Open's hint reaches the caller this way.
    wrapped.lastFailureReason = &LastFailureReason;
    // Entries the driver lacks stay null, so the layer can tell.
    if (table->portNameOf != nullptr)
        wrapped.portNameOf = &Through<&DriverTable::portNameOf, std::uint32_t, char *>;
    if (table->locationOf != nullptr)
        wrapped.locationOf = &Through<&DriverTable::locationOf, std::uint32_t, char *>;
    return &wrapped;
}

// Expects the pick that Decide made from the same preference and census; the wording relies on its
// rules.
std::string WhyChosen(Preference preference, Pick pick, const Census &census)
{
    if (preference == Preference::Library)
        return pick == Pick::Library
                   ? "chosen with --driver=library"
                   : "--driver=library: the chip maker's library cannot be used (" +
                         VendorLibraryDriver::LoadFailure() + ")";
    if (preference == Preference::Serial)
        return pick == Pick::Serial
                   ? "chosen with --driver=serial"
                   : "--driver=serial: this system has no driver for the kernel's serial ports";
    // From here the preference is automatic. Decide takes a library without modules only when the
    // kernel counts no ports either, which is what the second text says.
    if (pick == Pick::Library)
        return census.libraryModules > 0
                   ? "the chip maker's library sees " +
                         Counted(census.libraryModules, "module", "modules")
                   : "the chip maker's library sees no module, and the kernel has no serial port "
                     "of vendor 0403 either";
    if (!census.libraryLoaded) {
        const std::string unavailable = "the chip maker's library is not available (" +
                                        VendorLibraryDriver::LoadFailure() + ")";
        return pick == Pick::Serial ? unavailable
                                    : unavailable + " and this system has no other driver";
    }
    return "the chip maker's library sees no module, the kernel has " +
           PortsOfTheMaker(census.kernelPorts);
}

} // namespace

Pick Decide(Preference preference, const Census &census)
{
    switch (preference) {
    // A stated preference never falls back: without the library the pick is None, even if the
    // kernel has ports.
    case Preference::Library:
        return census.libraryLoaded ? Pick::Library : Pick::None;
    case Preference::Serial:
        return census.kernelPortsDriver ? Pick::Serial : Pick::None;
    case Preference::Automatic:
        break;
    }
    // The library wins ties. With 1 module and 2 kernel ports it is picked, and with none on
    // either side too; with 0 modules and 2 ports the pick is Serial.
    if (census.libraryLoaded && (census.libraryModules > 0 || census.kernelPorts == 0))
        return Pick::Library;
    return census.kernelPortsDriver ? Pick::Serial : Pick::None;
}

// Loads and counts both drivers whatever the preference, so that the one not picked is at hand for
// Open's hint.
Choice ForRealModules(Preference preference, const char *vendorLibraryPath)
{
    const DriverTable *library = VendorLibraryDriver::Load(vendorLibraryPath);
    const DriverTable *kernel = KernelPorts::Driver();
    Census census;
    census.libraryLoaded = library != nullptr;
    census.libraryModules = ModulesSeenBy(library);
    census.kernelPortsDriver = kernel != nullptr;
    census.kernelPorts = ModulesSeenBy(kernel);

    const Pick pick = Decide(preference, census);
    Choice choice;
    choice.pick = pick;
    choice.why = WhyChosen(preference, pick, census);
    if (pick == Pick::Library)
        choice.driver = Wrap(library, pick, kernel);
    else if (pick == Pick::Serial)
        choice.driver = Wrap(kernel, pick, library);
    else
        Forget();
    // The bare load failure is preferred when the library was wanted but did not load; otherwise
    // the reason for the pick has to serve.
    if (choice.driver == nullptr)
        choice.whatIsMissing = preference != Preference::Serial && library == nullptr &&
                                       !VendorLibraryDriver::LoadFailure().empty()
                                   ? VendorLibraryDriver::LoadFailure()
                                   : choice.why;
    return choice;
}

// The driver's own table, not the wrapped one: calls made through it get no hint and do not clear
// the added reason.
const DriverTable *ChosenDriver() { return chosen; }
const DriverTable *OtherDriver() { return other; }

} // namespace DriverChoice
