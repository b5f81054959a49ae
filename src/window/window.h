// The main window's presence on screen: showing and raising it, the taskbar
// entry that stands for the Dock icon, and the start-up preferences.
#pragma once

#include "shell/app.h"

namespace orvane::window {

// Shows, unminimizes and focuses "main". Main thread; failures are printed.
void show_main_window(shell::App& app);

// Reads the `behavior` section of "preferences.json" and hides the taskbar
// entry and/or the main window as it asks. Never fails.
void apply_boot_preferences(shell::App& app);

}  // namespace orvane::window
