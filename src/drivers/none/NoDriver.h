#pragma once
// The table the window runs on when no driver can be used (the chip maker's
// library is missing on Windows, or a forced driver is not there): every call
// answers Status::NotSupported, and each error box says why under its text.
// A window that vanished without a word instead would tell a user nothing,
// and a Windows program has no console to print to.

#include "DriverApi.h"

#include <string>

namespace NoDriver {

// The table, with `why` as the reason of every failed call. Stays valid for
// the whole run; a later call replaces the reason.
const DriverTable &Saying(std::string why);

} // namespace NoDriver
