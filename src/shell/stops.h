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

}  // namespace orvane::shell
