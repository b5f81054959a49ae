// Start-up traces, both off unless their variable names a file:
//   - ORVANE_TRACE: each start-up step appends one line to it, and so does
//     each grab of a global shortcut; used to check the order of start-up,
//     and when a shortcut can be pressed, from outside.
//   - ORVANE_BOOT_TRACE: the boot's timeline, one "<epoch ms> <what>" line per
//     step, page file, load event and bridge call of the first 10 seconds; for
//     finding where start-up time goes.
#pragma once

#include <initializer_list>
#include <string_view>

namespace orvane::shell {

void trace(std::string_view line);

// Joins the words with spaces; costs nothing while the timeline is off.
void boot_mark(std::initializer_list<std::string_view> words);

}  // namespace orvane::shell
