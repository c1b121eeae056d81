#pragma once
// Device access layer: the only code that calls a driver. It keeps the state
// of the one module the tool works with and offers one operation per driver
// call. Every failed call is reported at once through the error reporter that
// its caller installed, and its status handed back; nothing throws, and the
// layer shows no window of its own.

#include "DriverApi.h"

#include <cstdint>
#include <functional>
#include <string>

namespace DeviceAccess {

inline constexpr std::uint32_t BufferSize = 32768;
// The layer puts in and takes out at most this many name characters.
inline constexpr std::uint32_t MaxNameLength = 49;

// --- State open to the window ----------------------------------------------
extern std::uint32_t DeviceCount;
extern std::string DeviceString;
extern std::uint8_t SendBuffer[BufferSize];
extern std::uint8_t ReceiveBuffer[BufferSize];
extern std::uint8_t WordLength;
extern std::uint8_t StopBits;
extern std::uint8_t Parity;
extern std::uint16_t FlowControl;

// --- State used inside the layer (visible for tests) -------------------------
extern DriverHandle DeviceHandle;
extern char NameBuffer[NameAreaSize];
extern DeviceStatus LastIOStatus;
extern bool ErrorBoxesEnabled;
extern const std::uint8_t XonChar;
extern const std::uint8_t XoffChar;

// --- Operations ---------------------------------------------------------------
DeviceStatus GetFTDeviceCount();
DeviceStatus GetFTDeviceDescription(std::uint32_t index);
DeviceStatus GetFTDeviceSerialNo(std::uint32_t index);
DeviceStatus Open_USB_Device_By_Device_Description(const std::string &description);
// As the open by description, by the module's serial number or by the USB
// port it sits in (DeviceLocation); the error boxes carry these names.
DeviceStatus Open_USB_Device_By_Serial_Number(const std::string &serialNumber);
DeviceStatus Open_USB_Device_By_Location(const std::string &location);
DeviceStatus CloseFTDevice();
DeviceStatus SetFTDataCharacteristics();
DeviceStatus SetFTFlowControl();
DeviceStatus SetFTTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs);
DeviceStatus SetFTDivisor(std::uint16_t divisor);
// The port of module `index` where the driver can tell (empty otherwise). Not
// a call the window makes, so a failure shows no box: there is just no name.
std::string DevicePortName(std::uint32_t index);
// The same for the USB port that module `index` sits in ("1-1.2"), and
// whether the driver can tell one at all.
std::string DeviceLocation(std::uint32_t index);
bool DriverTellsLocations();
// Counts above BufferSize are clamped; the result is never more than asked.
std::uint32_t WriteFTDeviceBuffer(std::uint32_t count);
std::uint32_t ReadFTDeviceBuffer(std::uint32_t count);

// --- Internals, exposed for tests ---------------------------------------------
void ReportFTError(const std::string &label, DeviceStatus status);
std::string ErrorText(const std::string &label, DeviceStatus status);
void StringToNameBuffer(const std::string &text);
std::string NameBufferToString();

// --- Wiring -------------------------------------------------------------------
// The driver every operation goes through. Start-up picks it; until then every
// call reports Status::NotSupported.
void UseDriver(const DriverTable *driver);
const DriverTable *CurrentDriver();

// What a failed call shows: `text` is the error box's text, `reason` the
// system's explanation from the driver (empty when it has none).
struct ErrorReport {
    std::string text;
    std::string reason;
};
using ErrorReporter = std::function<void(const ErrorReport &)>;
// Replaces what a failed call does with its report: the window shows it in
// its error box, the command line prints it. An empty function, as at start,
// writes the text and the reason to standard error. Returns the previous
// reporter.
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Puts every field back to its start value and drops the driver (for tests and
// for the end of the run).
void ResetState();

} // namespace DeviceAccess
