// The main window's presence on screen: showing and raising it, the taskbar
// entry that stands for the Dock icon, and the start-up preferences.
#pragma once

#include <optional>
#include <string>

#include "dispatcher.h"
#include "shell/app.h"

namespace orvane::window {

// Shows, unminimizes and focuses "main", as requests posted to the main
// loop in that order. Any thread; does nothing when there is no "main".
void show_main_window(shell::App& app);

// Posts the task that shows or hides the main window's taskbar and pager
// entries, and returns at once. Fails with "dispatch main thread: …" when
// the task cannot be posted; a failure of the task itself is only printed.
std::optional<std::string> set_dock_icon_visible(shell::App& app, bool visible);

// Sets the skip-taskbar and skip-pager hints of "main" (hidden when
// `visible` is false). Main thread only: elsewhere fails with "not on main
// thread".
std::optional<std::string> apply_taskbar_visibility(shell::App& app, bool visible);

// Reads the `behavior` section of "preferences.json" through the store
// service and hides the taskbar entry and/or the main window as it asks.
// Never fails and never writes the file.
void apply_boot_preferences(shell::App& app);

// Body of the command `window_set_look` {background, theme, accent,
// language}: keeps the look for the windows of the next start and relabels
// the panel item's menu in the language. Main thread.
shell::Json command_set_look(shell::App& app, const dispatcher::CallArgs& args);

// Body of the command `window_set_dock_icon_visible`.
shell::Json command_set_dock_icon_visible(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::window
