#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvane::shell {

void trace(std::string_view line) {
    static const char* path = std::getenv("ORVANE_TRACE");
    static std::mutex mutex;
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard lock(mutex);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fclose(file);
    }
}

}  // namespace orvane::shell
