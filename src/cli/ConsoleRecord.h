#pragma once
// --record on the command line: keeps what --test came to where the options
// say, and tells standard error whatever did not go as asked.

#include "CommandLine.h"
#include "TestOutcome.h"

#include <iosfwd>

namespace ConsoleRecord {

// Records `outcome` (the driver that tested it still in use) and says what
// became of the record; whatever did not go as asked goes to `err` as well.
// A server that cannot be reached is no failure of the run: the station
// keeps the record until the server takes it.
RecordFate Record(const char *program, const CommandLine::Options &options,
                  const TestOutcome &outcome, std::ostream &err);

} // namespace ConsoleRecord
