#pragma once
// --report: what the results database holds, per station and day (UTC), or
// with --serial one module's history, as text or as one JSON document.

#include "CommandLine.h"

#include <iosfwd>

namespace ConsoleReport {

// 0, or 2 when the database cannot be read.
int Report(const char *program, const CommandLine::Options &options, std::ostream &out,
           std::ostream &err);

} // namespace ConsoleReport
