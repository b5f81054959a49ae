// A stand-in release for the updater's tests. Asked for its version, it
// answers as its build says: the version, nothing until it is killed, a
// crash, or a failure status.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) {
        return 2;
    }
#if defined(STUB_HANGS)
    // Tells the test which process to look for once the updater gave up on it.
    if (const char* file = std::getenv("ORVANE_STUB_PID_FILE")) {
        std::ofstream(file) << getpid();
    }
    for (;;) {
        pause();
    }
#elif defined(STUB_CRASHES)
    std::raise(SIGSEGV);
    return 0;
#elif defined(STUB_FAILS)
    std::puts(STUB_VERSION);
    return 3;
#else
    std::puts(STUB_VERSION);
    return 0;
#endif
}
