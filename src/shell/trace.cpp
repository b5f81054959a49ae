/*
 * Appends single lines to the files that two environment variables name. Each entry point reads
 * its variable on its first call and keeps the pointer, returning early when it is unset or empty.
 * Both then write under one mutex, so lines from different threads do not mix even if the two
 * variables name the same file. The file is opened and closed for each line, so a line has left
 * the process's buffer when the call returns.
 */
#include "shell/trace.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace orvane::shell {

namespace {

// A file that cannot be opened drops the line silently. The length is passed because a string_view
// need not end in a null byte.
void append(const char* path, std::string_view line) {
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fclose(file);
    }
}

double epoch_ms(const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// When the kernel started this process, in milliseconds since 1970 (in steps
// of the clock tick): the boot's first moment, before the dynamic loader.
double process_start_epoch_ms() {
    std::ifstream in("/proc/self/stat");
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The process name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last one.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 is the first after the name; this skips fields 3 to 21 and leaves field 22, the
    // start time in ticks since boot.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) {
        return 0;
    }
    timespec real{};
    timespec since_boot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &since_boot);
    // Now minus the uptime is the moment of boot. At 100 ticks a second, 250 ticks add 2500 ms to
    // it.
    return epoch_ms(real) - epoch_ms(since_boot) +
           static_cast<double>(ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::mutex& trace_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void trace(std::string_view line) {
    static const char* path = std::getenv("ORVANE_TRACE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard lock(trace_mutex());
    append(path, line);
}

void boot_mark(std::initializer_list<std::string_view> words) {
    using namespace std::chrono;
    static const char* path = std::getenv("ORVANE_BOOT_TRACE");
    // Set by the first call, so the ten seconds count from there and not from the process start.
    static const auto first = steady_clock::now();
    // The boot is over long before this; later calls are not part of it.
    constexpr auto kBoot = seconds(10);
    if (path == nullptr || *path == '\0' || steady_clock::now() - first > kBoot) {
        return;
    }
    auto line = [](double ms, std::initializer_list<std::string_view> text) {
        char stamp[32];
        int n = std::snprintf(stamp, sizeof stamp, "%.1f", ms);
        std::string out(stamp, n);
        for (auto word : text) {
            out.append(" ").append(word);
        }
        return out;
    };
    std::lock_guard lock(trace_mutex());
    static bool started = false;
    // The first line written is preceded, once, by the process start.
    if (!std::exchange(started, true)) {
        append(path, line(process_start_epoch_ms(), {"process started"}));
    }
    append(path, line(duration<double, std::milli>(system_clock::now().time_since_epoch()).count(),
                      words));
}

}  // namespace orvane::shell
