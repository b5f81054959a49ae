// Typing speed on the test desktop, side by side in one run: the time from
// the start of an insertion to the whole text in a GTK window of another
// process, for the program's insertion command (the path a dictation takes
// after the key release, driven directly) and for `xdotool type --delay 0`
// and the default `xdotool type`, on a 500-character ASCII text and a
// 500-character accented French text. Medians over 5 runs, ratios to the
// default xdotool, and whether each run typed the text exactly.
// Prints figures; it is not a test. Run inside the test desktop:
//   scripts/with-test-env.sh build/bench/typing_bench
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "insertion/insertion.h"
#include "shell/main_thread.h"
#include "support/typing_target.h"

extern char** environ;

namespace {

using orvane::testing::TargetProcess;
using namespace std::chrono_literals;

constexpr int kRuns = 5;
constexpr std::size_t kLength = 500;
// A typist that has stopped: nothing more arrives after this long.
constexpr gint64 kSettledUs = 1'500'000;

std::string first_chars(const std::string& pattern, std::size_t count) {
    std::string text;
    while (g_utf8_strlen(text.c_str(), -1) < static_cast<glong>(count)) {
        text += pattern;
    }
    const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(count));
    return text.substr(0, static_cast<std::size_t>(end - text.c_str()));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int spawn_and_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Typist {
    const char* name;
    // Types the text into the focused window; answers once it has sent it
    // (the program's command: once it has answered).
    std::function<void(const std::string&)> type;
};

struct Run {
    double ms = 0;
    bool exact = false;
};

// One run: from the start of the typing to the last change of the field.
Run measure(TargetProcess& target, const Typist& typist, const std::string& text) {
    target.ask("clear");
    if (!target.focus("text")) {
        std::fprintf(stderr, "the target window did not take the focus\n");
        return {};
    }
    const gint64 start = g_get_monotonic_time();
    typist.type(text);
    // The window stamps every change, so the time does not depend on when
    // it is asked.
    nlohmann::json state;
    for (;;) {
        state = target.ask("get");
        gint64 last = std::max(state.value("changed_us", gint64{0}), start);
        if (state.value("text", "") == text || g_get_monotonic_time() - last > kSettledUs) {
            break;
        }
        g_usleep(5000);
    }
    gint64 last = state.value("changed_us", gint64{0});
    return {static_cast<double>(last - start) / 1000.0, state.value("text", "") == text};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--target") {
        return orvane::testing::run_target(argv[2], argv[3]);
    }
    gtk_init(&argc, &argv);
    orvane::shell::mark_main_thread();

    const std::vector<std::pair<const char*, std::string>> texts = {
        {"ASCII", first_chars("The quick brown fox jumps over the lazy dog, then types a note: "
                              "meeting at 10:30 (room 4B), bring 3 copies & the Q2 report! ",
                              kLength)},
        {"accented French",
         first_chars("\u00c0 No\u00ebl, l'\u00e9t\u00e9 d\u00e9j\u00e0 pass\u00e9, "
                     "\u00c7a va ? \u00catre na\u00eff, c'est s\u00fbr : o\u00f9 est "
                     "l'\u0153uvre du ma\u00eetre \u00e0 P\u00e2ques ? \u00c9l\u00e8ve, "
                     "gar\u00e7on tr\u00e8s \u00e2g\u00e9. ",
                     kLength)},
    };
    const std::vector<Typist> typists = {
        {"orvane",
         [](const std::string& text) {
             auto error = orvane::testing::off_main([&] {
                 return orvane::insertion::insert_at_cursor(orvane::insertion::system_environment(),
                                                            text, std::nullopt);
             });
             if (error) {
                 std::fprintf(stderr, "orvane: %s\n", error->c_str());
             }
         }},
        {"xdotool --delay 0",
         [](const std::string& text) {
             spawn_and_wait({"xdotool", "type", "--delay", "0", "--", text});
         }},
        {"xdotool (default)",
         [](const std::string& text) {
             spawn_and_wait({"xdotool", "type", "--", text});
         }},
    };

    TargetProcess target("orvane-typing-target", "OrvaneTypingTarget");
    std::printf(
        "Typing into a GTK text view of another process; median of %d runs, from the\n"
        "start of the typing to the last character in the window.\n"
        "Orvane: the insertion command driven directly (the path after the key "
        "release).\n\n",
        kRuns);
    std::printf("%-16s %-18s %12s %18s %8s\n", "text", "typist", "median ms", "xdotool/this",
                "exact");
    for (const auto& [label, text] : texts) {
        std::vector<double> medians;
        std::vector<int> exact;
        for (const auto& typist : typists) {
            std::vector<double> times;
            int right = 0;
            for (int i = 0; i < kRuns; ++i) {
                Run run = measure(target, typist, text);
                times.push_back(run.ms);
                right += run.exact ? 1 : 0;
            }
            medians.push_back(median(times));
            exact.push_back(right);
        }
        const double reference = medians.back();  // the default xdotool
        for (std::size_t t = 0; t < typists.size(); ++t) {
            std::printf("%-16s %-18s %12.1f %17.1fx %5d/%d\n", label, typists[t].name, medians[t],
                        medians[t] > 0 ? reference / medians[t] : 0.0, exact[t], kRuns);
        }
    }
    return 0;
}
