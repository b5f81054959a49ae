// The loopback fake back-end as a child process of a desktop test.
#pragma once

#include <unistd.h>

#include <string>

namespace orvane::testing {

// Starts tests/fakes/backend with `seed` (relative to its folder) on a free loopback port;
// returns its pid and sets `url`, or returns -1.
inline pid_t start_fake_backend(std::string& url, const char* seed = "seed.json") {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(ORVANE_SOURCE_DIR "/tests/fakes/backend") != 0) {
            _exit(127);
        }
        execlp("node", "node", "server.mjs", seed, "--port", "0", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening ";
    auto at = text.find(prefix);
    if (at == std::string::npos) {
        return -1;
    }
    url = text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    return pid;
}

}  // namespace orvane::testing
