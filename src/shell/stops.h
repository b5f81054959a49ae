// Whether this process has been stopped (SIGSTOP, SIGTSTP: a debugger, a
// shell's job control) and continued since a listener last looked. Key events
// that queued while the program could not run are then known as such: a hold
// that began and ended meanwhile was over before the program saw it.
//
// A program that links this blocks the continue signal on every thread, from
// before the first library starts one: the signal then waits, pending, until
// continues() takes and counts it, so that no listener that wakes after a stop
// can look before the stop is counted. A continue still continues the process;
// only the signal's delivery waits.
#pragma once

#include <cstdint>

namespace orvane::shell {

// The number of times the process has been continued after a stop since the
// count began. The first call begins the count. Any thread.
std::uint64_t continues();

// Lets the continue signal through again on the calling thread, so that a
// program it execs starts with the usual signal mask.
void release_continues();

}  // namespace orvane::shell
