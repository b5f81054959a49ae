#include "shell/paths.h"

#include <cstdlib>
#include <system_error>

namespace orvane::shell {
namespace {

std::filesystem::path base(const char* variable, const char* fallback) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / fallback;
}

}  // namespace

std::filesystem::path config_dir(std::string_view identifier) {
    return base("XDG_CONFIG_HOME", ".config") / identifier;
}

std::filesystem::path data_dir(std::string_view identifier) {
    return base("XDG_DATA_HOME", ".local/share") / identifier;
}

std::filesystem::path cache_dir(std::string_view identifier) {
    return base("XDG_CACHE_HOME", ".cache") / identifier;
}

const std::filesystem::path& executable_path() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto found = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path("/proc/self/exe") : found;
    }();
    return path;
}

}  // namespace orvane::shell
