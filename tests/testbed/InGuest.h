#pragma once
// Whether this program runs inside the test bed guest (run-in-guest.sh).
//
// Test programs that need the guest link the umt_in_guest library: it fails
// the whole program, with a message that says how to run it, anywhere else.
// Such tests touch the kernel's USB and serial devices as root and must
// never run on a developer's machine, nor pass there by skipping.

namespace InGuest {

// True inside the test bed guest.
bool Running();

} // namespace InGuest
