#pragma once
// A driver table that answers every call as the fuzzer's input says: any
// status, any count, names that fill the whole area with no terminator,
// counts past the buffer, handles made up, reasons of any bytes. It writes
// only where a call may write (into the caller's area and buffer, never
// past what it was handed). When the input runs out, nothing more is
// attached: every call says Status::DeviceNotFound and writes nothing.

#include "DriverApi.h"
#include "FuzzInput.h"

namespace FuzzDriver {

// The table; its calls read from the input given to Use().
const DriverTable &Table();
// The input the next calls read (kept by reference: it must outlive them),
// and the code the names are said to be in.
void Use(FuzzInput &input, NameEncoding code);

} // namespace FuzzDriver
