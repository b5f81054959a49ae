/*
 * Answers the ORVANE_VERSION that the program was built with.
 */
#include "version/version.h"

namespace orvane {

const char* program_version() {
    return ORVANE_VERSION;
}

}  // namespace orvane
