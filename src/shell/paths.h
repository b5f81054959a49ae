// Where the program keeps its files.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::shell {

// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>).
std::filesystem::path config_dir(std::string_view identifier);
// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>).
std::filesystem::path data_dir(std::string_view identifier);
// $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>).
std::filesystem::path cache_dir(std::string_view identifier);

// Makes `dir` (and any missing parent) and leaves it readable by the user only
// (0700), also when it already existed with a wider mode. Every folder of the
// program's own goes through here.
std::error_code make_private_dir(const std::filesystem::path& dir);

// Narrows every folder below `root` (not `root` itself) to 0700; folders the web
// engine made there on an earlier run are among them.
void make_private_tree(const std::filesystem::path& root);

// The program's executable as it was when the process started. An update
// replaces the file under this name, and a restart runs what is there then.
const std::filesystem::path& executable_path();

// Where an update keeps the program it replaced, beside `executable`, until
// the new one has started once: ".NAME.previous".
std::filesystem::path previous_executable(const std::filesystem::path& executable);

}  // namespace orvane::shell
