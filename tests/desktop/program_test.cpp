// The real program as users start it: start-up order and its effects, the
// orderly exit on SIGTERM and SIGHUP and when the display goes away, the
// configuration failure status and the single instance.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/pulse.h"
#include "support/text_io.h"

namespace fs = std::filesystem;

namespace {

using orvane::testing::output_of;
using orvane::testing::read_file;

struct Program {
    pid_t pid = -1;
    fs::path dir;
    fs::path trace() const { return dir / "trace"; }
    fs::path err() const { return dir / "stderr"; }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Starts the program with its own data directories and start-up trace.
Program start(const std::string& name, std::vector<std::string> extra_env = {},
              const fs::path& shared_dir = {},
              const std::function<void(const Program&)>& prepare = {},
              const std::string& binary = ORVANE_BINARY) {
    Program p;
    p.dir = shared_dir.empty()
                ? fs::temp_directory_path() / ("orvane-" + name + "-" + std::to_string(getpid()))
                : shared_dir;
    if (shared_dir.empty()) {
        fs::remove_all(p.dir);
    }
    fs::create_directories(p.dir);
    if (prepare) {
        prepare(p);
    }
    std::vector<std::string> env = {
        "ORVANE_TRACE=" +
            (p.dir / ("trace" + std::string(shared_dir.empty() ? "" : "-2"))).string(),
        "XDG_DATA_HOME=" + (p.dir / "data").string(),
        "XDG_CONFIG_HOME=" + (p.dir / "config").string(),
        "XDG_CACHE_HOME=" + (p.dir / "cache").string(),
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    p.pid = fork();
    if (p.pid == 0) {
        int err = open((p.dir / ("stderr" + std::string(shared_dir.empty() ? "" : "-2"))).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        for (auto& e : env) {
            putenv(e.data());
        }
        execl(binary.c_str(), binary.c_str(), nullptr);
        _exit(127);
    }
    return p;
}

bool wait_for_line(const fs::path& path, const std::string& line,
                   std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& l : lines(read_file(path))) {
            if (l == line) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int wait_exit(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

fs::path ducking_record(const Program& p) {
    return p.dir / "data" / "app.orvane.desktop" / "audio-ducking.state.json";
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string speaker_volumes() {
    return orvane::testing::sink_volumes("orvane_speaker");
}

constexpr const char* kInactive = R"({"snapshot":null,"active":false})";

TEST(Program, StartsInOrderAndEndsOnSigtermThroughTheExitEvent) {
    // A run that was killed with the volume lowered: the setup step takes up
    // its record, and the volume is put back beside the main thread.
    Program p = start("order", {}, {}, [](const Program& p) {
        write_file(ducking_record(p),
                   R"({"snapshot":[1,0.6],"sink":"orvane_speaker","active":true})");
        (void)!std::system("pactl set-sink-volume orvane_speaker 20% 10%");
    });
    ASSERT_TRUE(wait_for_line(p.trace(), "ready")) << read_file(p.err());
    EXPECT_TRUE(orvane::testing::eventually([] { return speaker_volumes() == "65536 39322"; }));
    EXPECT_TRUE(
        orvane::testing::eventually([&] { return read_file(ducking_record(p)) == kInactive; }));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid), 0);
    const std::vector<std::string> expected = {
        "service file dialogs",
        "service file system",
        "service single instance",
        "service deep links",
        "service global shortcuts",
        "service floating panels",
        "state MicrophoneState",
        "state SystemAudioState",
        "state AudioMixState",
        "state MicWatcherState",
        "state HoldListenerState",
        "state DuckingState",
        "state Keyring",  // the keyring's own lane
        "service url opener",
        "service sign-in redirect listener",
        "service os information",
        "service notifications",
        "service clipboard",
        "service http fetch",
        "service process",
        "service store",
        "service updater",
        "setup installed",
        "commands installed",
        "application built",
        "window main visible",
        "window island hidden",
        "setup app menu",
        "setup tray",
        "setup app icon",
        "setup volume recovery",
        "setup lent keys recovery",
        "setup unread paste",
        "setup boot preferences",
        "setup island panel",
        "ready",
        "exit",
    };
    EXPECT_EQ(lines(read_file(p.trace())), expected);
}

// The exit event rewrites the ducking record (inactive, nothing to put back),
// so the record's presence after the end shows that the exit path ran.
TEST(Program, SighupEndsTheRunThroughTheExitEvent) {
    Program p = start("hangup");
    ASSERT_TRUE(wait_for_line(p.trace(), "ready")) << read_file(p.err());
    ASSERT_FALSE(fs::exists(ducking_record(p)));
    kill(p.pid, SIGHUP);
    EXPECT_EQ(wait_exit(p.pid), 0);
    EXPECT_EQ(read_file(ducking_record(p)), kInactive);
    EXPECT_EQ(lines(read_file(p.trace())).back(), "exit");
}

// The threads of `pid` that let the continue signal through, by name.
std::vector<std::string> threads_taking_continues(pid_t pid) {
    std::vector<std::string> out;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
        std::string status = read_file(task.path() / "status");
        auto at = status.find("SigBlk:");
        if (at == std::string::npos) {
            continue;  // the thread has ended meanwhile
        }
        const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
        if ((blocked & (1ull << (SIGCONT - 1))) == 0) {
            auto name = read_file(task.path() / "comm");
            out.push_back(task.path().filename().string() + " " + name.substr(0, name.find('\n')));
        }
    }
    return out;
}

// The key listeners tell a hold that ended while the program was stopped by
// the continue signal, which must wait for them: no thread of the running
// program takes it, the web engine's and the sound server's included, though
// the program was started with nothing blocked.
TEST(Program, NoThreadTakesTheContinueSignalFromTheKeyListeners) {
    Program p = start("continues");
    ASSERT_TRUE(wait_for_line(p.trace(), "ready")) << read_file(p.err());
    EXPECT_EQ(threads_taking_continues(p.pid), std::vector<std::string>{});
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid), 0);
    fs::remove_all(p.dir);
}

// Every folder under the program's data, cache and configuration folders.
std::vector<std::pair<fs::path, unsigned>> folder_modes(const Program& p) {
    std::vector<std::pair<fs::path, unsigned>> out;
    for (const char* base : {"data", "cache", "config"}) {
        fs::path root = p.dir / base / "app.orvane.desktop";
        if (!fs::exists(root)) {
            continue;
        }
        struct stat info {};
        ::stat(root.c_str(), &info);
        out.emplace_back(root, info.st_mode & 0777);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                ::stat(entry.path().c_str(), &info);
                out.emplace_back(entry.path(), info.st_mode & 0777);
            }
        }
    }
    return out;
}

TEST(Program, EveryFolderOfOursIsTheUsersAlone) {
    Program first = start("folders");
    ASSERT_TRUE(wait_for_line(first.trace(), "ready")) << read_file(first.err());
    kill(first.pid, SIGTERM);
    ASSERT_EQ(wait_exit(first.pid), 0);
    for (const char* dir :
         {"data/app.orvane.desktop/webview", "cache/app.orvane.desktop/webview"}) {
        ASSERT_TRUE(fs::is_directory(first.dir / dir)) << dir;
    }
    // The next start finds what the web engine made during the first run and narrows it too.
    Program second = start("folders", {}, first.dir);
    ASSERT_TRUE(wait_for_line(first.dir / "trace-2", "ready")) << read_file(first.dir / "stderr-2");
    auto modes = folder_modes(second);
    kill(second.pid, SIGTERM);
    EXPECT_EQ(wait_exit(second.pid), 0);
    ASSERT_GE(modes.size(), 5u);
    for (const auto& [path, mode] : modes) {
        EXPECT_EQ(mode, 0700u) << path;
    }
    fs::remove_all(first.dir);
}

TEST(Program, LosingTheDisplayRunsTheExitEvent) {
    // The program's own X server, which goes away under it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t server = fork();
    if (server == 0) {
        close(fds[0]);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "800x600x24", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    Program p = start("display", {"DISPLAY=:" + number});
    bool ready = wait_for_line(p.trace(), "ready");
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(ready) << read_file(p.err());
    EXPECT_EQ(wait_exit(p.pid), 1);
    EXPECT_EQ(read_file(ducking_record(p)), kInactive) << read_file(p.err());
}

// Interface, icons and panel images are all inside the executable: a copy
// alone in a directory of its own starts like the built one.
TEST(Program, AMovedExecutableStarts) {
    // Beside the build (the temporary directory may forbid running programs),
    // two levels down, so that nothing of the build is beside it or above it.
    fs::path moved = fs::path(ORVANE_BINARY).parent_path() / ("moved-" + std::to_string(getpid()));
    fs::path alone = moved / "bin" / "alone";
    fs::remove_all(moved);
    fs::create_directories(alone);
    fs::copy_file(ORVANE_BINARY, alone / "orvane");
    Program p = start("moved", {}, {}, {}, (alone / "orvane").string());
    EXPECT_TRUE(wait_for_line(p.trace(), "ready")) << read_file(p.err());
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid), 0) << read_file(p.err());
    fs::remove_all(moved);
}

TEST(Program, ConfigurationFailureEndsWithStatus101AndOneLine) {
    Program p = start("badconfig", {"ORVANE_BACKEND_URL=ftp://backend.example"});
    EXPECT_EQ(wait_exit(p.pid), 101);
    auto err = lines(read_file(p.err()));
    ASSERT_EQ(err.size(), 1u) << read_file(p.err());
    EXPECT_NE(err[0].find("the generated context failed during creation"), std::string::npos);
    EXPECT_NE(err[0].find("ORVANE_BACKEND_URL"), std::string::npos);
    // Nothing was built or shown.
    EXPECT_EQ(read_file(p.trace()).find("window"), std::string::npos);
}

TEST(Program, SecondLaunchHandsOverToTheRunningInstance) {
    Program first = start("single");
    ASSERT_TRUE(wait_for_line(first.trace(), "ready")) << read_file(first.err());
    Program second = start("single", {}, first.dir);
    EXPECT_EQ(wait_exit(second.pid), 0);
    // The second launch built an application but never created windows.
    EXPECT_EQ(read_file(first.dir / "trace-2").find("window"), std::string::npos);
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance must keep running";
    kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_exit(first.pid), 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
