/*
 * Answers the island's metrics command by joining two descriptions of the same monitors.
 * command_metrics fetches each list in its own hop to the main thread, pairs them with
 * join_metrics and turns the result into JSON; a failed hop ends the command with its error text.
 * The conversions in between are plain functions of their arguments, with no shared state.
 */
#include "island/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "island/main_hop.h"

namespace orvane::island {

// The match is on the start of the name and is case-sensitive: "eDP-1" is built in, "DP-1" is not,
// and neither is an empty name.
bool is_built_in_output(const std::string& output) {
    static constexpr std::array<std::string_view, 3> kPrefixes = {"eDP", "LVDS", "DSI"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return output.starts_with(prefix); });
}

// The bar height is the larger of the top inset and the strip above the work area. A monitor whose
// top is 1080 and whose work area starts at 1107, with no inset, gets 27.
NativeScreenMetrics native_metrics(const ScreenGeometry& screen) {
    NativeScreenMetrics metrics;
    metrics.name = screen.name;
    metrics.has_notch = screen.top_inset > 0;
    // Without a notch the island keeps its default width.
    metrics.notch_width = 200.0;
    // fmax ignores an operand that is not a number.
    metrics.menu_bar_height = std::fmax(screen.top_inset, screen.work_area_top - screen.top);
    metrics.built_in = is_built_in_output(screen.output);
    return metrics;
}

// Turns logical pixels into device pixels: x 1920 and width 1280 at scale 2 give 3840 and 2560. A
// negative size becomes 0 before the cast, which would otherwise wrap it to a huge unsigned
// number.
ShellMonitor shell_monitor(std::optional<std::string> name, int x, int y, int width, int height,
                           int scale_factor) {
    ShellMonitor monitor;
    monitor.name = std::move(name);
    monitor.x = x * scale_factor;
    monitor.y = y * scale_factor;
    monitor.width = static_cast<std::uint32_t>(std::max(width, 0) * scale_factor);
    monitor.height = static_cast<std::uint32_t>(std::max(height, 0) * scale_factor);
    monitor.scale_factor = scale_factor;
    return monitor;
}

// Gives one entry per monitor, in the order of `monitors`. A native entry with the same name wins;
// with no name or no match, the one at the same index is taken. For monitors A, B and natives B, A
// the names pair them crosswise.
std::vector<IslandScreenMetrics> join_metrics(const std::vector<ShellMonitor>& monitors,
                                              const std::vector<NativeScreenMetrics>& natives) {
    std::vector<IslandScreenMetrics> result;
    result.reserve(monitors.size());
    for (std::size_t j = 0; j < monitors.size(); ++j) {
        const ShellMonitor& monitor = monitors[j];
        const NativeScreenMetrics* match = nullptr;
        if (monitor.name) {
            auto found = std::find_if(natives.begin(), natives.end(), [&](const auto& native) {
                return native.name == *monitor.name;
            });
            if (found != natives.end()) {
                match = &*found;
            }
        }
        // The lists are read in separate tasks and can differ in length if a monitor comes or goes
        // in between. A monitor left without a partner keeps the default metrics.
        if (match == nullptr && j < natives.size()) {
            match = &natives[j];
        }
        IslandScreenMetrics metrics;
        metrics.name = monitor.name;
        metrics.is_active = false;
        if (match != nullptr) {
            metrics.has_notch = match->has_notch;
            metrics.notch_width = match->notch_width;
            metrics.menu_bar_height = match->menu_bar_height;
            metrics.is_built_in = match->built_in;
        }
        metrics.scale_factor = monitor.scale_factor;
        metrics.frame = {monitor.x, monitor.y, monitor.width, monitor.height};
        result.push_back(std::move(metrics));
    }
    return result;
}

// An unknown name is written as null, so the key is there either way. The frame is in device
// pixels but the bar height is in logical ones; scaleFactor converts between them.
shell::Json to_json(const IslandScreenMetrics& metrics) {
    return shell::Json{
        {"name", metrics.name ? shell::Json(*metrics.name) : shell::Json(nullptr)},
        {"isActive", metrics.is_active},
        {"hasNotch", metrics.has_notch},
        {"notchWidth", metrics.notch_width},
        {"menuBarHeight", metrics.menu_bar_height},
        {"isBuiltIn", metrics.is_built_in},
        {"scaleFactor", metrics.scale_factor},
        {"frame",
         {{"x", metrics.frame.x},
          {"y", metrics.frame.y},
          {"width", metrics.frame.width},
          {"height", metrics.frame.height}}},
    };
}

std::variant<std::vector<NativeScreenMetrics>, std::string> read_native_screen_metrics() {
    auto result =
        on_main([] { return read_screen_metrics(); }, "island screen metrics task dropped");
    if (auto* failure = std::get_if<std::string>(&result)) {
        return *failure;
    }
    // on_main wraps the reader's own variant in another. The test above catches a failed hop, and
    // this inner variant still carries either the list or the reader's error.
    return std::move(std::get<0>(result));
}

shell::Json command_metrics(shell::App&, const dispatcher::CallArgs&) {
    // The shell's monitors live on the main thread on this platform.
    auto monitors = on_main([] { return available_monitors(); }, "monitor list task dropped");
    if (auto* failure = std::get_if<std::string>(&monitors)) {
        throw dispatcher::CommandError(*failure);
    }
    auto natives = read_native_screen_metrics();
    if (auto* failure = std::get_if<std::string>(&natives)) {
        throw dispatcher::CommandError(*failure);
    }
    // Starts as an explicit array, so that no monitors gives [] and not null.
    shell::Json list = shell::Json::array();
    for (const auto& metrics : join_metrics(std::get<0>(monitors), std::get<0>(natives))) {
        list.push_back(to_json(metrics));
    }
    return list;
}

}  // namespace orvane::island
