/*
 * Works out the program's folders and executable names, and narrows folders to their owner. The
 * three folder functions share base() and only compute a path; the folder exists once
 * make_private_dir has been called with it.
 */
#include "shell/paths.h"

#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>
#include <system_error>

namespace orvane::shell {
namespace {

// With HOME=/home/u, an unset or relative XDG_CACHE_HOME gives /home/u/.cache; without HOME the
// result is /.cache.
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

std::error_code make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), error);
        if (error) {
            return error;
        }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    // mkdir leaves the mode of an existing folder alone, so the mode is set here in both cases.
    if (::chmod(dir.c_str(), 0700) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

void make_private_tree(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        std::error_code kind;
        // is_directory and chmod both follow links, so without the symlink test a link could
        // change a folder outside the tree.
        if (walk->is_directory(kind) && !walk->is_symlink(kind)) {
            ::chmod(walk->path().c_str(), 0700);
        }
    }
}

const std::filesystem::path& executable_path() {
    // Read once and kept, because the kernel reports a different name after the file is renamed or
    // deleted; the first call must therefore precede an update.
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto found = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path("/proc/self/exe") : found;
    }();
    return path;
}

std::filesystem::path previous_executable(const std::filesystem::path& executable) {
    // /opt/app/tool gives /opt/app/.tool.previous.
    return executable.parent_path() / ("." + executable.filename().string() + ".previous");
}

}  // namespace orvane::shell
