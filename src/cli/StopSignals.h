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

// A run started with this variable set also stops at the end of its standard
// input: that is how a program that started it asks it to stop where there
// is no signal to send (a windowless program on Windows), and how it hears
// that its parent is gone (the pipe's other end closes with the parent). Only
// when asked, as a terminal or /dev/null on standard input would end a run
// never or at once.
inline constexpr const char *EndOfInputVariable = "UMT_STOP_AT_END_OF_INPUT";
// From now on the end of standard input (or a failure to read it) asks for a
// stop, heard by a thread of its own. Output that nobody reads any more no
// longer ends the process (SIGPIPE), so that the run can still close its
// module.
void StopAtEndOfInput();

} // namespace StopSignals
