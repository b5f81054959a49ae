#include <cstdio>
#include <cstdlib>

#include "run.h"

namespace orvane_desktop {
int main(int argc, char** argv) {
    return orvane::run::run(argc, argv);
}
}  // namespace orvane_desktop

int main(int argc, char** argv) {
    int status = orvane_desktop::main(argc, argv);
    std::fflush(nullptr);
    // Worker threads may still be parked in blocking waits; the exit event has
    // already run, so end the process without unwinding them.
    std::_Exit(status);
}
