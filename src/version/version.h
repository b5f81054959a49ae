// The program's version, fixed when the executable is built.
#pragma once

namespace orvane {

const char* program_version();

}  // namespace orvane
