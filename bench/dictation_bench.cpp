// The dictation road as a user lives it, measured on the test desktop with
// the fake outside services (which answer at once):
//   - from the key release to the whole text in the target window, median of
//     20 dictations: the program's own overhead over the speech service, against
//     the goal of 330 ms (the designed 300 ms tail and 30 ms of our own);
//   - the same road stage by stage, median of 20 more dictations with the
//     pages' console on (it carries the page's timings line): the tail, the
//     speech service's final answer, the rewriting, the record stored before
//     typing, the typing command and, inside it, the host's own stages
//     (secure-field question, caret snapshot, main-thread hop, keymap plan,
//     typing, confirmation that the window read the keys, caret watch);
//   - with --against PROGRAM, those 20 staged dictations side by side with 20
//     of another build of the program (say, the one before a change), in
//     alternating blocks of 10 on the same desktop, fakes and user;
//   - memory of the host process and of the whole program (host and its web
//     processes, each split into anonymous memory and mapped files), idle and
//     while dictating;
//   - from the spawn of the program to its main page running (the page's first
//     request to the back-end) and to the main window on screen, with the
//     boot's timeline (ORVANE_BOOT_TRACE) up to that request;
//   - the same memory and start-up figures of the floor, the smallest GTK window
//     with a WebKitGTK view (bench/webview_floor), measured in the same run, and
//     every figure of the program as a ratio to it, so that the figures hold on
//     a noisy machine. Both are timed from their spawn. Memory is compared two
//     ways: each measured alone (a library both map would otherwise count half
//     in each), and both measured at the same moment side by side.
// The program runs as a user runs it, without the web inspector's extras.
// Prints figures; it is not a test. Run inside the test desktop:
//   scripts/with-test-env.sh build/bench/dictation_bench [--quick] [--against PROGRAM]
// --quick measures the one-view floor only and three dictations.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "support/journey.h"
#include "support/logged_stages.h"

namespace {

using namespace orvane::testing::journey;
using orvane::testing::logged_stages;
using orvane::testing::Stages;
using namespace std::chrono_literals;

constexpr int kDictations = 20;
// Key release to the text in the target: the designed tail and our own share.
constexpr double kGoalMs = 330;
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

// One process's share: its PSS split into anonymous memory (heaps, the
// JavaScript heap, stacks) and mapped files (code, fonts).
struct ProcessMemory {
    std::string name;
    long pss_kb = 0;
    long anon_kb = 0;
    long file_kb = 0;
};

struct Memory {
    long host_rss_kb = 0;
    long program_pss_kb = 0;  // proportional: shared pages split between the processes
    std::size_t processes = 0;
    std::vector<ProcessMemory> parts;
};

std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

Memory memory_of(pid_t pid) {
    Memory m;
    m.host_rss_kb = kb_field(pid, "status", "VmRSS:");
    for (pid_t p : process_tree(pid)) {
        ProcessMemory part{process_name(p), kb_field(p, "smaps_rollup", "Pss:"),
                           kb_field(p, "smaps_rollup", "Pss_Anon:"),
                           kb_field(p, "smaps_rollup", "Pss_File:")};
        m.program_pss_kb += part.pss_kb;
        m.parts.push_back(std::move(part));
        ++m.processes;
    }
    return m;
}

void print_memory(const char* when, const Memory& m) {
    std::printf("  %-18s host RSS %7.1f MiB   whole program PSS %7.1f MiB (%zu processes)\n", when,
                m.host_rss_kb / 1024.0, m.program_pss_kb / 1024.0, m.processes);
    for (const auto& part : m.parts) {
        std::printf("  %-18s   %-16s PSS %7.1f MiB   anonymous %7.1f   files %7.1f\n", "",
                    part.name.c_str(), part.pss_kb / 1024.0, part.anon_kb / 1024.0,
                    part.file_kb / 1024.0);
    }
}

// The floor: one, two, or two related views; its page-load time and its memory
// once it has settled.
struct Floor {
    double load_ms = 0;      // from the spawn, as the program's start-up is counted
    double own_load_ms = 0;  // from its own start, past the dynamic loader
    Memory memory;
};

long long epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Floor measure_floor(const std::vector<std::string>& args) {
    std::vector<double> loads;
    std::vector<double> own_loads;
    Floor floor;
    for (int i = 0; i < kStarts; ++i) {
        std::vector<std::string> argv = {ORVANE_FLOOR_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        long long spawned = epoch_ms();
        Child child = Child::spawn(argv, {});
        std::istringstream line(child.first_line(std::chrono::seconds(30)));
        std::string word;
        double own = 0;
        double loaded_at = 0;
        if (!(line >> word >> own >> loaded_at) || word != "loaded") {
            throw std::runtime_error("the floor did not load its page");
        }
        loads.push_back(loaded_at - static_cast<double>(spawned));
        own_loads.push_back(own);
        if (i == 0) {
            spin_for(3s);
            floor.memory = memory_of(child.pid());
        }
    }
    floor.load_ms = median(loads);
    floor.own_load_ms = median(own_loads);
    return floor;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

// The floor (one view) and the running program measured at the same moment:
// each then shares its libraries' pages with the other, as both did not
// when each was measured alone.
std::pair<Memory, Memory> measure_side_by_side(pid_t program) {
    Child child = Child::spawn({ORVANE_FLOOR_BINARY}, {});
    if (child.first_line(std::chrono::seconds(30)).rfind("loaded ", 0) != 0) {
        throw std::runtime_error("the floor did not load its page");
    }
    spin_for(3s);
    return {memory_of(child.pid()), memory_of(program)};
}

// Start-up: from the spawn to the main window on screen and to the page's
// first back-end request.
void bench_start(Fakes& fakes, Program& program, X& x, const Floor& floor,
                 const fs::path& boot_trace) {
    std::vector<double> window_ms;
    std::vector<double> page_ms;
    // The program's boot timeline: each step's time from the spawn, per start.
    std::map<std::string, std::vector<double>> steps;
    std::vector<double> file_counts;  // page files asked for before the request
    std::vector<std::string> order;
    for (int i = 0; i < kStarts; ++i) {
        program.stop();
        fs::remove(boot_trace);
        std::size_t from = fakes.backend_requests().size();
        const std::size_t registered = program.shortcut_registrations();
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
        // Each step once; the page files as the first and the last one asked
        // for before the request.
        std::ifstream trace(boot_trace);
        std::map<std::string, double> at_of;
        std::vector<double> files;
        const double limit = static_cast<double>(first - spawned);
        for (std::string line; std::getline(trace, line);) {
            auto space = line.find(' ');
            if (space == std::string::npos) {
                continue;
            }
            double at = std::stod(line.substr(0, space)) - static_cast<double>(spawned);
            std::string what = line.substr(space + 1);
            if (at > limit) {
                continue;
            }
            if (what.starts_with("asset ")) {
                files.push_back(at);
            } else if (!at_of.contains(what)) {
                at_of[what] = at;
            }
        }
        if (!files.empty()) {
            at_of["page files: first asked"] = files.front();
            at_of["page files: last asked"] = files.back();
            file_counts.push_back(static_cast<double>(files.size()));
        }
        for (const auto& [what, at] : at_of) {
            if (!steps.contains(what)) {
                order.push_back(what);
            }
            steps[what].push_back(at);
        }
        wait_engine_ready(fakes, program, from, registered);
    }
    std::printf("start-up, median of %d starts (signed in):\n", kStarts);
    std::printf("  main window on screen   %7.1f ms\n", median(window_ms));
    std::printf(
        "  main page running       %7.1f ms (its first back-end request)   %5.2fx the "
        "floor's page load (%.1f ms)\n",
        median(page_ms), ratio(median(page_ms), floor.load_ms), floor.load_ms);
    std::printf("  %-23s %5.2fx the floor's page load counted from its own start (%.1f ms)\n", "",
                ratio(median(page_ms), floor.own_load_ms), floor.own_load_ms);
    std::printf("  the boot up to that request (median ms from the spawn, starts seen in):\n");
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return median(steps[a]) < median(steps[b]);
    });
    for (const auto& what : order) {
        std::printf("    %7.1f  %s (%zu)\n", median(steps[what]), what.c_str(), steps[what].size());
    }
    std::printf("  page files asked for before the request: %.0f (median)\n", median(file_counts));
}

// The stage table; with `other`, a second column for the other build.
void print_stages(const Stages& stages, const Stages* other = nullptr) {
    auto cell = [](const Stages& from, const std::string& key) {
        auto found = from.find(key);
        char out[32];
        if (found == from.end() || found->second.empty()) {
            std::snprintf(out, sizeof out, "%7s        ", "-");
        } else {
            std::snprintf(out, sizeof out, "%7.1f ms (%2zu)", median(found->second),
                          found->second.size());
        }
        return std::string(out);
    };
    auto show = [&](const std::string& key, const char* label) {
        std::printf("    %-34s %s", label, cell(stages, key).c_str());
        if (other != nullptr) {
            std::printf("   %s", cell(*other, key).c_str());
        }
        std::printf("\n");
    };
    show("page tailMs", "tail (designed 300 ms)");
    show("page speechFinalMs", "speech service's final answer");
    show("page rewriteMs", "rewriting");
    show("page recordMs", "record's write sent before typing");
    show("page secureFieldMs", "secure-field question, a call alone");
    show("page typingMs", "typing command, of which:");
    show("host secure-field question", "  secure-field question");
    show("host caret before", "  caret snapshot before");
    show("host main-thread hop", "  main-thread hop");
    show("host keymap plan", "  keymap plan");
    show("host typing", "  typing");
    show("host confirmation", "  confirmation");
    show("host caret after", "  caret watch after");
    show("host whole", "  the host's part, whole");
    show("page insertMs", "inserting state, whole");
    std::printf("    %-34s asked at the key press, not after the release\n",
                "focused-application question");
}

// Waits until the target's text is `expected` and answers when it became so,
// stamped by the buffer's change signal as the keys are handled. The main loop
// meanwhile waits in poll and wakes for each of the target's events, as an
// application's does: a loop that slept between turns would answer the
// program's questions (the password field, the ping after the keys) and see
// the text up to a turn late. Nothing after `timeout`.
std::optional<Clock::time_point> wait_for_text(Target& target, const std::string& expected,
                                               std::chrono::milliseconds timeout) {
    struct Watch {
        Target* target;
        const std::string* expected;
        std::optional<Clock::time_point> seen;
    } watch{&target, &expected, std::nullopt};
    auto on_change = +[](GtkTextBuffer*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (!w->seen && w->target->text() == *w->expected) {
            w->seen = Clock::now();
        }
    };
    gulong handler = g_signal_connect(target.buffer(), "changed", G_CALLBACK(on_change), &watch);
    on_change(target.buffer(), &watch);
    // Wakes the loop now and then, so that the time limit is seen without an event.
    guint tick = g_timeout_add(
        50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto end = Clock::now() + timeout;
    while (!watch.seen && Clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    g_signal_handler_disconnect(target.buffer(), handler);
    return watch.seen;
}

// Dictates `count` times into `target`, a window of ours; the
// key-release-to-text latencies. `sample` runs while the keys are down.
std::vector<double> dictate_into_target(X& x, orvane::testing::XKeys& keys, Target& target,
                                        const fs::path& wav, int count,
                                        const std::function<void()>& sample) {
    const std::string expected = "Send it to Orvane at 1 Main Street";
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        target.clear();
        if (!target.focus(x)) {
            throw std::runtime_error("the target did not take the focus");
        }
        auto released = dictate(keys, wav, sample);
        auto seen = wait_for_text(target, expected, 20s);
        if (!seen) {
            std::fprintf(stderr, "dictation %d: the target shows \"%s\"\n", i + 1,
                         target.text().c_str());
            continue;
        }
        latencies.push_back(ms(*seen - released));
        spin_for(300ms);
    }
    return latencies;
}

void print_latencies(const std::vector<double>& latencies, int count, const char* of = "") {
    std::printf("key release to text in the target%s, %zu of %d dictations:\n", of,
                latencies.size(), count);
    double mid = median(latencies);
    std::printf("  median %7.1f ms   min %7.1f ms   max %7.1f ms\n", mid,
                latencies.empty() ? 0 : *std::min_element(latencies.begin(), latencies.end()),
                latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  goal %.0f ms: median %+.1f ms (%s)\n", kGoalMs, mid - kGoalMs,
                mid <= kGoalMs ? "met" : "missed");
}

// What the file holds from byte `from` on.
std::string file_from(const fs::path& file, std::uintmax_t from) {
    std::string text = orvane::testing::read_file(file);
    return from < text.size() ? text.substr(from) : std::string();
}

std::uintmax_t file_size_or_zero(const fs::path& file) {
    std::error_code ignored;
    auto size = fs::file_size(file, ignored);
    return ignored ? 0 : size;
}

// The staged dictations of one build: its stages as it logged them and its latencies.
struct Staged {
    Stages stages;
    std::vector<double> latencies;
    int count = 0;
};

// Starts `program` with the pages' console on, dictates `count` times and
// stops it; what it logged meanwhile (its console and errors, which go to
// `home`'s files) gives the stages. A build that does not trace its shortcut's
// grab (`traces_grabs` false: an older one) is given 1.5 s for it once its
// lists are fetched.
void staged_block(Fakes& fakes, Program& program, X& x, orvane::testing::XKeys& keys,
                  Target& target, const fs::path& wav, const fs::path& home, int count,
                  Staged& into, bool traces_grabs = true) {
    const fs::path out = home / "stdout";
    const fs::path err = home / "stderr";
    const auto out_from = file_size_or_zero(out);
    const auto err_from = file_size_or_zero(err);
    std::size_t from = fakes.backend_requests().size();
    const std::size_t registered = program.shortcut_registrations();
    program.start();
    bool ready = program.main_window(x).has_value();
    if (ready && traces_grabs) {
        ready = wait_engine_ready(fakes, program, from, registered);
    } else if (ready) {
        ready = spin_until([&] {
            return fakes.saw("GET", "/trpc/shortcuts.list", from) &&
                   fakes.saw("GET", "/trpc/profiles.list", from);
        });
        spin_for(1500ms);
    }
    if (!ready) {
        throw std::runtime_error("the program did not start again");
    }
    spin_for(1s);
    auto latencies = dictate_into_target(x, keys, target, wav, count, [] {});
    program.stop();
    into.latencies.insert(into.latencies.end(), latencies.begin(), latencies.end());
    into.count += count;
    for (auto& [name, values] :
         logged_stages(file_from(err, err_from) + file_from(out, out_from))) {
        auto& all = into.stages[name];
        all.insert(all.end(), values.begin(), values.end());
    }
}

// A crash of this process prints its stack on standard error, then ends the
// process by the same signal: the test desktop keeps no core dump, and a
// crash seen once on a loaded machine should say where it was. Left to the
// sanitizer in a build that has one, which reports more.
void print_stack_on_crash() {
#if !defined(__SANITIZE_ADDRESS__)
    static char alternate[64 * 1024];  // a stack overflow still gets its report
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now rather than in the handler
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        char head[] = "dictation_bench: fatal signal 00; the stack:\n";
        char* digits = std::strchr(head, '0');
        digits[0] = static_cast<char>('0' + signal / 10 % 10);
        digits[1] = static_cast<char>('0' + signal % 10);
        ssize_t ignored = write(STDERR_FILENO, head, sizeof head - 1);
        (void)ignored;
        void* frames[64];
        backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
        raise(signal);  // the default action is back (SA_RESETHAND)
    };
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) {
        sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    print_stack_on_crash();
    gtk_init(&argc, &argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
    // --quick: the one-view floor only and a few dictations, for trying a change.
    // --against PROGRAM: the staged dictations side by side with another build.
    bool quick = false;
    std::string against;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--against" && i + 1 < argc) {
            against = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--against PROGRAM]\n", argv[0]);
            return 2;
        }
    }
    const int dictations = quick ? 3 : kDictations;
    try {
        orvane::testing::TempDir home;
        Fakes fakes(source_path("tests/fixtures/journey-seed.json"));
        X x;
        orvane::testing::XKeys keys;
        // The window dictated into. The program asks about the focused
        // window's elements on the accessibility bus, also after a text has
        // landed, and those questions reach this process whenever its loop
        // next turns; so the window is made once and goes only after every
        // program run has ended (it is declared before them), never while a
        // program may still be asking about it.
        std::optional<Target> target;
        Program program(home.path(), fakes);
        const fs::path boot_trace = home.path() / "boot-trace";
        program.add_env("ORVANE_BOOT_TRACE=" + boot_trace.string());
        program.drop_env("ORVANE_DEVTOOLS");
        fs::path wav = speech_wav(home.path(), "Send it to Orvane at my address.");
        program.start();
        if (std::string failure = sign_in_by_keyboard(fakes, program, x); !failure.empty()) {
            std::fprintf(stderr, "sign-in failed: %s\n%s\n", failure.c_str(),
                         program.errors().c_str());
            return 1;
        }

        // The floor is measured alone, as the program is: a library both map
        // would otherwise count half in each.
        program.stop();
        Floor one = measure_floor({});
        Floor two = quick ? Floor{} : measure_floor({"--views", "2"});
        Floor related = quick ? Floor{} : measure_floor({"--views", "2", "--related"});
        std::printf("floor (GTK window + WebKitGTK view, hello page):\n");
        print_memory("one view", one.memory);
        if (!quick) {
            print_memory("two views", two.memory);
            print_memory("two, related", related.memory);
        }
        std::printf("  page load %.1f ms from the spawn (%.1f ms from its own start)\n",
                    one.load_ms, one.own_load_ms);

        bench_start(fakes, program, x, one, boot_trace);

        spin_for(3s);
        Memory idle = memory_of(program.pid());
        auto [floor_beside, idle_beside] = measure_side_by_side(program.pid());

        fakes.script_speech({"Send", " it", " to", " or", " vane", " at", " my", " address"});
        target.emplace("journey-notes");
        Memory peak;
        int turn = 0;
        auto latencies = dictate_into_target(x, keys, *target, wav, dictations, [&] {
            if (++turn % 50 == 0) {
                Memory now = memory_of(program.pid());
                if (now.program_pss_kb > peak.program_pss_kb) {
                    peak = now;
                }
            }
        });
        print_latencies(latencies, dictations);
        std::printf("memory:\n");
        print_memory("idle", idle);
        print_memory("while dictating", peak);
        std::printf("side by side, measured at the same moment:\n");
        print_memory("floor, one view", floor_beside);
        print_memory("program, idle", idle_beside);
        std::printf("ratios to the floor (one view, each measured alone):\n");
        std::printf("  idle      host RSS %5.2fx   whole PSS %5.2fx\n",
                    ratio(idle.host_rss_kb, one.memory.host_rss_kb),
                    ratio(idle.program_pss_kb, one.memory.program_pss_kb));
        std::printf("  dictating host RSS %5.2fx   whole PSS %5.2fx   (+%.1f MiB over idle)\n",
                    ratio(peak.host_rss_kb, one.memory.host_rss_kb),
                    ratio(peak.program_pss_kb, one.memory.program_pss_kb),
                    (peak.program_pss_kb - idle.program_pss_kb) / 1024.0);
        std::printf("  idle whole PSS side by side %5.2fx\n",
                    ratio(idle_beside.program_pss_kb, floor_beside.program_pss_kb));
        if (!quick) {
            std::printf(
                "  idle whole PSS to the floor's two related views %5.2fx, two views %5.2fx\n",
                ratio(idle.program_pss_kb, related.memory.program_pss_kb),
                ratio(idle.program_pss_kb, two.memory.program_pss_kb));
        }
        program.stop();

        // Stage by stage: the page's timings line needs its console on
        // standard output, which the figures above are measured without.
        program.add_env("ORVANE_DEVTOOLS=1");
        Staged ours;
        if (against.empty()) {
            staged_block(fakes, program, x, keys, *target, wav, home.path(), dictations, ours);
            std::printf(
                "stages after the key release, median (count) of the dictations with the "
                "pages' console on:\n");
            print_stages(ours.stages);
            print_latencies(ours.latencies, ours.count);
            return 0;
        }
        // The other build runs as this one does: same home, user, fakes and
        // desktop, in alternating blocks so that a change of load falls on both.
        Program other(home.path(), fakes, against);
        Staged theirs;
        const int block = std::max(1, dictations / 2);
        for (int round = 0; round < 2; ++round) {
            staged_block(fakes, program, x, keys, *target, wav, home.path(), block, ours);
            staged_block(fakes, other, x, keys, *target, wav, home.path(), block, theirs,
                         /*traces_grabs=*/false);
        }
        std::printf(
            "stages after the key release, median (count) of the dictations with the pages' "
            "console on,\nthis build beside %s, alternating blocks of %d:\n",
            against.c_str(), block);
        std::printf("    %-34s %-15s   %-15s\n", "", "this build", "the other");
        print_stages(ours.stages, &theirs.stages);
        print_latencies(ours.latencies, ours.count, " (this build)");
        print_latencies(theirs.latencies, theirs.count, " (the other build)");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dictation_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
