// The dictation road as a user lives it, measured on the test desktop with
// the fake outside services (which answer at once):
//   - from the key release to the whole text in the target window, median of
//     20 dictations: the program's own overhead over the speech service;
//   - memory of the host process and of the whole program (host and its web
//     processes), idle and while dictating;
//   - from the start of the program to its main page running (the page's first
//     request to the back-end) and to the main window on screen;
//   - the same memory and start-up figures of the floor, the smallest GTK window
//     with a WebKitGTK view (bench/webview_floor), measured in the same run, and
//     every figure of the program as a ratio to it, so that the figures hold on
//     a noisy machine.
// Prints figures; it is not a test. Run inside the test desktop:
//   scripts/with-test-env.sh build/bench/dictation_bench
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/journey.h"

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

constexpr int kDictations = 20;
constexpr int kStarts = 5;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One field of /proc/PID/<file> in kB ("VmRSS:", "Pss:").
long kb_field(pid_t pid, const std::string& file, const std::string& field) {
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field, 0) == 0) {
                return std::stol(line.substr(field.size()));
            }
        }
    } catch (const std::exception&) {
        // the process ended while we read
    }
    return 0;
}

// The process and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            std::string text;
            try {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                text.assign(std::istreambuf_iterator<char>(stat), {});
            } catch (const std::exception&) {
                continue;  // the process ended while we read
            }
            auto close = text.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(dir);
    }
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (auto [pid, ppid] : parent) {
            if (ppid == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

struct Memory {
    long host_rss_kb = 0;
    long program_pss_kb = 0;  // proportional: shared pages split between the processes
    std::size_t processes = 0;
};

Memory memory_of(pid_t pid) {
    Memory m;
    m.host_rss_kb = kb_field(pid, "status", "VmRSS:");
    for (pid_t p : process_tree(pid)) {
        m.program_pss_kb += kb_field(p, "smaps_rollup", "Pss:");
        ++m.processes;
    }
    return m;
}

void print_memory(const char* when, const Memory& m) {
    std::printf("  %-18s host RSS %7.1f MiB   whole program PSS %7.1f MiB (%zu processes)\n", when,
                m.host_rss_kb / 1024.0, m.program_pss_kb / 1024.0, m.processes);
}

// The floor: one, two, or two related views; its page-load time and its memory
// once it has settled.
struct Floor {
    double load_ms = 0;
    Memory memory;
};

Floor measure_floor(const std::vector<std::string>& args) {
    std::vector<double> loads;
    Floor floor;
    for (int i = 0; i < kStarts; ++i) {
        std::vector<std::string> argv = {ORVANE_FLOOR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child = Child::spawn(argv, {});
        std::string line = child.first_line(std::chrono::seconds(30));
        if (line.rfind("loaded ", 0) != 0) {
            throw std::runtime_error("the floor did not load its page");
        }
        loads.push_back(std::stod(line.substr(7)));
        if (i == 0) {
            spin_for(3s);
            floor.memory = memory_of(child.pid());
        }
    }
    floor.load_ms = median(loads);
    return floor;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

long long epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Start-up: from the spawn to the main window on screen and to the page's
// first back-end request.
void bench_start(Fakes& fakes, Program& program, X& x, const Floor& floor) {
    std::vector<double> window_ms;
    std::vector<double> page_ms;
    for (int i = 0; i < kStarts; ++i) {
        program.stop();
        std::size_t from = fakes.backend_requests().size();
        long long spawned = epoch_ms();
        program.start();
        auto main = program.main_window(x);
        if (!main) {
            std::fprintf(stderr, "the main window never showed\n");
            continue;
        }
        window_ms.push_back(ms(Clock::now() - program.started()));
        long long first = 0;
        spin_until(
            [&] {
                Json requests = fakes.backend_requests();
                if (requests.size() > from) {
                    first = requests[from].value("at", 0LL);
                }
                return first != 0;
            },
            30s);
        page_ms.push_back(static_cast<double>(first - spawned));
        wait_engine_ready(fakes, from);
    }
    std::printf("start-up, median of %d starts (signed in):\n", kStarts);
    std::printf("  main window on screen   %7.1f ms\n", median(window_ms));
    std::printf(
        "  main page running       %7.1f ms (its first back-end request)   %5.2fx the "
        "floor's page load (%.1f ms)\n",
        median(page_ms), ratio(median(page_ms), floor.load_ms), floor.load_ms);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    try {
        orvane::testing::TempDir home;
        Fakes fakes(source_path("tests/fixtures/journey-seed.json"));
        X x;
        orvane::testing::XKeys keys;
        Program program(home.path(), fakes);
        fs::path wav = speech_wav(home.path(), "Send it to Orvane at my address.");
        program.start();
        if (std::string failure = sign_in(fakes, program, x); !failure.empty()) {
            std::fprintf(stderr, "sign-in failed: %s\n%s\n", failure.c_str(),
                         program.errors().c_str());
            return 1;
        }

        Floor one = measure_floor({});
        Floor two = measure_floor({"--views", "2"});
        Floor related = measure_floor({"--views", "2", "--related"});
        std::printf("floor (GTK window + WebKitGTK view, hello page):\n");
        print_memory("one view", one.memory);
        print_memory("two views", two.memory);
        print_memory("two, related", related.memory);
        std::printf("  page load %.1f ms from the spawn\n", one.load_ms);

        bench_start(fakes, program, x, one);

        spin_for(3s);
        Memory idle = memory_of(program.pid());

        const std::string expected = "Send it to Orvane at 1 Main Street";
        fakes.script_speech({"Send", " it", " to", " or", " vane", " at", " my", " address"});
        Target target("journey-notes");
        std::vector<double> latencies;
        Memory peak;
        int turn = 0;
        for (int i = 0; i < kDictations; ++i) {
            target.clear();
            if (!target.focus(x)) {
                std::fprintf(stderr, "the target did not take the focus\n");
                return 1;
            }
            auto released = dictate(keys, wav, [&] {
                if (++turn % 50 == 0) {
                    Memory now = memory_of(program.pid());
                    if (now.program_pss_kb > peak.program_pss_kb) {
                        peak = now;
                    }
                }
            });
            if (!spin_until([&] { return target.text() == expected; }, 20s)) {
                std::fprintf(stderr, "dictation %d: the target shows \"%s\"\n", i + 1,
                             target.text().c_str());
                continue;
            }
            latencies.push_back(ms(Clock::now() - released));
            spin_for(300ms);
        }
        std::printf("key release to text in the target, %zu of %d dictations:\n", latencies.size(),
                    kDictations);
        std::printf("  median %7.1f ms   min %7.1f ms   max %7.1f ms\n", median(latencies),
                    latencies.empty() ? 0 : *std::min_element(latencies.begin(), latencies.end()),
                    latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()));
        std::printf("memory:\n");
        print_memory("idle", idle);
        print_memory("while dictating", peak);
        std::printf("ratios to the floor (one view):\n");
        std::printf("  idle      host RSS %5.2fx   whole PSS %5.2fx\n",
                    ratio(idle.host_rss_kb, one.memory.host_rss_kb),
                    ratio(idle.program_pss_kb, one.memory.program_pss_kb));
        std::printf("  dictating host RSS %5.2fx   whole PSS %5.2fx   (+%.1f MiB over idle)\n",
                    ratio(peak.host_rss_kb, one.memory.host_rss_kb),
                    ratio(peak.program_pss_kb, one.memory.program_pss_kb),
                    (peak.program_pss_kb - idle.program_pss_kb) / 1024.0);
        std::printf("  idle whole PSS to the floor's two related views %5.2fx, two views %5.2fx\n",
                    ratio(idle.program_pss_kb, related.memory.program_pss_kb),
                    ratio(idle.program_pss_kb, two.memory.program_pss_kb));
        program.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dictation_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
