// The application's own menu actions: "Quit Orvane" as the action app.quit
// with Ctrl+Q. The host never quits by itself; the action only asks the
// interface ("app:quit-requested").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

typedef struct _GApplication GApplication;

namespace orvane::menu {

inline constexpr const char* kQuitAction = "quit";
inline constexpr const char* kQuitAccelerator = "<Primary>q";

// Adds the action "quit" (calls `on_quit`) with its accelerator to the
// application; an error text when the application is missing.
std::optional<std::string> install(GApplication* application, std::function<void()> on_quit);

// Emits "app:quit-requested" when `id` is exactly "app:quit"; ignores others.
void handle_menu_event(shell::App& app, std::string_view id);

// Setup step: installs the actions on this process's application.
std::optional<std::string> setup_app_menu(shell::App& app);

}  // namespace orvane::menu
