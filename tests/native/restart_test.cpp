// The restart after an update, for real in a child process: the installed
// file replaces the process; when it cannot be run, the program it replaced
// goes back in its place and runs.
#include "shell/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "shell/paths.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;

// A program that ends with `status`.
std::string ending_with(int status) {
    return "#!/bin/sh\nexit " + std::to_string(status) + "\n";
}

// This machine's `true`, naming a loader the machine lacks.
std::string without_its_loader() {
    std::string bytes = read_file("/bin/true");
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    auto at = bytes.find(loader);
    if (at != std::string::npos) {
        bytes.replace(at, loader.size(), "/lib64/ld-linux-x86-64.so.9");
    }
    return bytes;
}

void write_program(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), 0755);
}

TEST(Restart, RunsTheInstalledProgramOrGoesBackToThePreviousOne) {
    struct Case {
        const char* name;
        std::string installed;
        std::optional<std::string> previous;
        int status;  // of the process that restarted
        std::string installed_after;
        bool previous_after;
    } cases[] = {
        // The previous one stays until the new one has started and removes it itself.
        {"runs", ending_with(5), ending_with(7), 5, ending_with(5), true},
        {"goes back", without_its_loader(), ending_with(7), 7, ending_with(7), false},
        // Nothing to go back to: the restart answers why, and the caller ends.
        {"nothing to go back to", without_its_loader(), std::nullopt, 90, without_its_loader(),
         false},
    };
    ASSERT_NE(without_its_loader(), read_file("/bin/true")) << "`true` names no loader";
    for (const auto& c : cases) {
        orvane::testing::TempDir dir;
        const fs::path installed = dir.path() / "orvane";
        write_program(installed, c.installed);
        if (c.previous) {
            write_program(orvane::shell::previous_executable(installed), *c.previous);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string why = orvane::shell::exec_or_go_back(installed, {installed.string()});
            _exit(why == "No such file or directory" ? 90 : 91);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        EXPECT_TRUE(read_file(installed) == c.installed_after) << c.name;
        EXPECT_EQ(fs::exists(dir.path() / ".orvane.previous"), c.previous_after) << c.name;
    }
}

}  // namespace
