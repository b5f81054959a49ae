// Start-up trace: when ORVANE_TRACE names a file, each start-up step appends
// one line to it. Used to check the order of start-up from outside.
#pragma once

#include <string_view>

namespace orvane::shell {

void trace(std::string_view line);

}  // namespace orvane::shell
