// Process start-up: assembles the shell, builds the configuration on a
// start-up thread and hands the main thread to the event loop.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"

namespace orvane::run {

// Runs the program; returns the process exit status.
int run(int argc, char** argv);

// The shell with its services, managed states, setup step and dispatcher,
// added in start-up order; ready to be built with a configuration.
shell::Builder assemble();

// The run-event handler.
void on_run_event(shell::App& app, shell::RunEvent event);

// The setup step, run once when the event loop is ready.
std::optional<std::string> setup(shell::App& app);

// Setup entries and run-event actions of the modules.
std::optional<std::string> setup_app_menu(shell::App& app);
std::optional<std::string> setup_tray(shell::App& app);
void app_icon_apply_persisted(shell::App& app);
void audio_ducking_recover_on_boot(shell::App& app);
std::optional<std::string> setup_island_panel(shell::App& app);
void audio_ducking_restore_blocking(shell::App& app);

// Reads the start-up preferences; each flag is true only for a JSON true.
struct BootPreferences {
    bool hide_dock_icon = false;
    bool start_in_menu_bar = false;
};
BootPreferences read_boot_preferences(const shell::Json& behavior);

}  // namespace orvane::run
