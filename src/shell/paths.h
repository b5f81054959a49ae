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

// The program's executable as it was when the process started. An update
// replaces the file under this name, and a restart runs what is there then.
const std::filesystem::path& executable_path();

}  // namespace orvane::shell
