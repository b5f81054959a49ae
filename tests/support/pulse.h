// The test environment's sound server, as the tests read it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/text_io.h"

namespace orvane::testing {

// The raw volume of every channel of `sink`, e.g. "65536 39322" (65536 is
// 100 %), read from "front-left: 65536 / 100% / 0.00 dB, ...".
inline std::string sink_volumes(const std::string& sink) {
    std::string text = output_of("pactl get-sink-volume " + sink);
    static const std::regex channel(R"((\d+) / +\d+%)");
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), channel), end; it != end; ++it) {
        out += (out.empty() ? "" : " ") + (*it)[1].str();
    }
    return out;
}

// The test environment's sound server as it recorded it at start, or 0.
inline pid_t recorded_sound_server() {
    const char* dir = std::getenv("ORVANE_TEST_ENV_DIR");
    if (dir == nullptr) {
        return 0;
    }
    std::ifstream pids(std::string(dir) + "/pids");
    pid_t found = 0;
    for (std::string line; std::getline(pids, line);) {
        std::istringstream fields(line);
        pid_t pid = 0;
        std::string name;
        fields >> pid >> name;
        if (name == "pulseaudio") {
            found = pid;
        }
    }
    return found;
}

// Stops the sound server for one scope: it stops answering, as a hung one does.
class FrozenSoundServer {
  public:
    FrozenSoundServer() : pid_(recorded_sound_server()) {
        if (pid_ > 0) {
            kill(pid_, SIGSTOP);
        }
    }
    ~FrozenSoundServer() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
        }
    }
    FrozenSoundServer(const FrozenSoundServer&) = delete;
    FrozenSoundServer& operator=(const FrozenSoundServer&) = delete;
    bool frozen() const { return pid_ > 0; }

  private:
    pid_t pid_;
};

}  // namespace orvane::testing
