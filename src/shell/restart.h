// Restarting the program: what its executable's file holds now (an installed
// update, if any) replaces this process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::shell {

// Runs `executable` with `args` in place of this process. When it cannot be
// run and an update kept the program it replaced (previous_executable), that
// one is put back in its place and run instead. Returns only when nothing
// could be run, with why.
std::string exec_or_go_back(const std::filesystem::path& executable, std::vector<std::string> args);

}  // namespace orvane::shell
