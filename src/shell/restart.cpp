/*
 * Replaces this process through execv, with one second try after restoring the kept program. execv
 * returns only on failure, so any line after it still runs in the old process.
 */
#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/paths.h"
#include "shell/stops.h"

namespace orvane::shell {

std::string exec_or_go_back(const std::filesystem::path& executable,
                            std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These pointers reach into `args`, which must stay unchanged until the last execv.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A successful execv discards unwritten stdio buffers.
    std::fflush(nullptr);
    release_continues();
    execv(executable.c_str(), argv.data());
    std::string why = std::strerror(errno);
    // The update cannot be run: the program it replaced goes back in its place.
    const std::filesystem::path previous = previous_executable(executable);
    if (rename(previous.c_str(), executable.c_str()) != 0) {
        return why;
    }
    std::fprintf(stderr,
                 "[process] cannot run the update (%s); going back to the previous program\n",
                 why.c_str());
    std::fflush(nullptr);
    execv(executable.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace orvane::shell
