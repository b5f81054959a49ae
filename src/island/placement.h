// Pinning the island panel to the top of the screen it overlaps most.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "shell/floating_panels.h"

namespace orvane::island {

// Area of the intersection of two rectangles; 0 when they do not meet.
double overlap_area(const shell::Rect& a, const shell::Rect& b);

// The screen `panel` overlaps most, as an index into `screens`: the first
// screen is the first choice, and every later screen whose overlap is at
// least as large takes its place, so equal overlaps go to the later screen
// and a panel that overlaps nothing goes to the last one. None without screens.
std::optional<std::size_t> choose_screen(const shell::Rect& panel,
                                         const std::vector<shell::Rect>& screens);

// The panel's frame once its top edge lies `top_offset` below the top edge
// of `screen`; x and size are kept.
shell::Rect pinned_frame(const shell::Rect& panel, const shell::Rect& screen, double top_offset);

// Moves the island panel; main thread only. An error text on failure, and
// the panel has not moved then.
std::optional<std::string> pin_panel_to_screen_top(shell::App& app, double top_offset);

// Command island_pin_to_screen_top {topOffset}: hops to the main thread.
shell::Json command_pin_to_screen_top(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::island
