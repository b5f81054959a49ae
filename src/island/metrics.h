// Per-display metrics for the island page: the shell's monitors joined with
// what the window system tells of each screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dispatcher.h"

namespace orvane::island {

// One monitor as the shell lists it: rectangle in physical pixels.
struct ShellMonitor {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
};

// What the window system tells of one screen; lengths in logical pixels.
struct NativeScreenMetrics {
    std::string name;
    double notch_width = 200.0;
    double menu_bar_height = 0.0;
    bool has_notch = false;
    bool built_in = false;
};

struct IslandFrame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct IslandScreenMetrics {
    std::optional<std::string> name;
    bool is_active = false;
    bool has_notch = false;
    double notch_width = 200.0;
    double menu_bar_height = 0.0;
    bool is_built_in = false;
    double scale_factor = 1.0;
    IslandFrame frame;
};

// What a native record is built from; lengths in logical pixels.
struct ScreenGeometry {
    std::string name;          // the monitor's name, as the shell names it
    std::string output;        // name of the RandR output that shows it; may be empty
    double top = 0;            // top edge of the whole screen
    double work_area_top = 0;  // top edge of the area left to ordinary windows
    double top_inset = 0;      // area kept clear at the top by the hardware (none on X11)
};

// True for the output names of panels built into a laptop or tablet.
bool is_built_in_output(const std::string& output);

// A screen's native record: no notch; the menu bar is the band between the
// screen's top and its work area's top (or the top inset, if larger).
NativeScreenMetrics native_metrics(const ScreenGeometry& screen);

// A monitor's rectangle in physical pixels from its logical geometry.
ShellMonitor shell_monitor(std::optional<std::string> name, int x, int y, int width, int height,
                           int scale_factor);

// Pairs each monitor with a native record (by exact name, else by position,
// else none) and builds its metrics, in the monitors' order.
std::vector<IslandScreenMetrics> join_metrics(const std::vector<ShellMonitor>& monitors,
                                              const std::vector<NativeScreenMetrics>& natives);

shell::Json to_json(const IslandScreenMetrics& metrics);

// The shell's monitors, in the display's order; main thread only.
std::vector<ShellMonitor> available_monitors();

// One record per screen of the display; main thread only, else the error text.
std::variant<std::vector<NativeScreenMetrics>, std::string> read_screen_metrics();

// Hops to the main thread for read_screen_metrics.
std::variant<std::vector<NativeScreenMetrics>, std::string> read_native_screen_metrics();

// Command island_metrics: the joined list as JSON.
shell::Json command_metrics(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::island
