// Whether this process has been stopped (SIGSTOP, SIGTSTP: a debugger, a
// shell's job control) and continued since a listener last looked. Key events
// that queued while the program could not run are then known as such: a hold
// that began and ended meanwhile was over before the program saw it.
#pragma once

#include <cstdint>

namespace orvane::shell {

// The number of times the process has been continued after a stop since the
// count began; a continue whose signal is still on its way counts already.
// The first call begins the count. Any thread.
std::uint64_t continues();

// Keeps the continue signal off the calling thread, which must be one that
// calls continues() after a stop: the signal's handler then runs on another
// thread, and until it has counted, the signal shows as pending here. (A
// thread that takes the signal itself may look before its own handler ran.)
void leave_continues_to_other_threads();

}  // namespace orvane::shell
