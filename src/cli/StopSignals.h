#pragma once
// Ctrl-C and SIGTERM as a request to stop: the run that is going on finishes
// the exchange it is in, closes its module (which puts the port's settings
// back) and ends with the status its verdicts so far give, instead of the
// process dying with the module open.

namespace StopSignals {

// From now on SIGINT and SIGTERM (and, on Windows, Ctrl-Break) only ask.
void Install();
// Whether a stop has been asked for since Install (or Clear).
bool Requested();
// What the signals do, for tests and for the runs' own stops.
void Request();
void Clear();
// Where the system has one: a descriptor that turns readable once a stop is
// asked for, for an event loop to wait on; -1 elsewhere.
int WakeDescriptor();

} // namespace StopSignals
