#pragma once
// --record on the command line: keeps what --test came to where the options
// say, and tells standard error whatever did not go as asked.

#include "CommandLine.h"
#include "TestOutcome.h"

#include <iosfwd>

namespace ConsoleRecord {

// Records `outcome` (the driver that tested it still in use) and returns the
// run's exit status: `testStatus`, or 2 when the verdict could not be kept
// where asked. A server that cannot be reached is not such a case: the
// station keeps the record until the server takes it.
int Record(const char *program, const CommandLine::Options &options, const TestOutcome &outcome,
           int testStatus, std::ostream &err);

} // namespace ConsoleRecord
