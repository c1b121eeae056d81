#pragma once
// The loop both soaks share: Open, Send, Close over and over through the real
// window's handlers, clearing the two text fields as a user would. Open file
// descriptors and resident memory after the last cycle must equal those after
// the first hundred; anything else is a leak.

class TFtdiForm;

namespace Soak {

int OpenDescriptors();
long ResidentKiB();

// Runs `cycles` cycles on whatever driver the layer has, prints the figures
// and returns 0 when the run was steady: every cycle a full echo, no error
// box, the module closed at the end, and nothing grown since cycle 100.
int Run(TFtdiForm &form, long cycles, const char *where);

} // namespace Soak
