// The island window as a floating panel that never takes keyboard focus.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace orvane::island {

// Turns the hidden "island" window into the panel and registers it under its
// label. Called once by the setup step, on the main thread; an error text
// ends start-up.
std::optional<std::string> setup_island_panel(shell::App& app);

}  // namespace orvane::island
