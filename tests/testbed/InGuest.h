#pragma once
// Tests that need the test bed guest (tests/testbed/run-in-guest.sh) link the
// umt_in_guest library: it fails the whole program, with a message that says
// how to run it, when it runs anywhere else. Such tests touch the kernel's
// USB and serial devices as root and must never run on a developer's machine.

namespace InGuest {

// True inside the test bed guest.
bool Running();

} // namespace InGuest
