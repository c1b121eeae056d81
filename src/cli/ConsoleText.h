#pragma once
// The pieces of text that the command line's outputs share: device names as
// they are printed (the one place that turns a name from a device into text
// for the terminal or for JSON), times, bytes and failures.

#include "DeviceAccess.h"
#include "TestOutcome.h"

#include <string>
#include <vector>

namespace ConsoleText {

// A device's name (description, serial number, location), which comes from
// the device and is the driver's bytes, as printed on the terminal: UTF-8.
std::string Name(const std::string &name);
// The same as a JSON string, or null for an empty name when `emptyIsNull`.
std::string JsonName(const std::string &name, bool emptyIsNull = false);
// This system's own 8-bit texts (error texts, ports) as a JSON string.
std::string JsonLocal(const std::string &localText);

// "1.364 ms"
std::string Milliseconds(double ms);
// null, or {"offset": ..., "expected": ..., "received": ...}
std::string JsonDifference(const std::optional<TestOutcome::ByteDifference> &difference);

// [{"text": ..., "reason": ...}, ...]
std::string JsonFailures(const std::vector<DeviceAccess::ErrorReport> &failures);
// What became of a record: null where none was asked for, else
// {"state": "recorded" | "waiting for upload" | "not recorded", "database": ...,
//  "attempt": ... or null, "waiting": ..., "uploaded_earlier": ..., "problem": ... or null}
std::string JsonRecord(const std::optional<RecordFate> &record);
// A number of milliseconds, or null.
std::string JsonMilliseconds(const std::optional<double> &ms);

// The name of the driver the layer has, for the first line of a document.
std::string DriverName();

} // namespace ConsoleText
