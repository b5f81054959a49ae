#include "island/island.h"

#include "island/linux.h"
#include "shell/floating_panels.h"

namespace orvane::island {

std::optional<std::string> setup_island_panel(shell::App& app) {
    shell::Window* window = app.window("island");
    if (window == nullptr) {
        return "island window not found";
    }
    auto converted = IslandPanel::from_window(app, *window, window->def.label);
    if (auto* error = std::get_if<std::string>(&converted)) {
        return *error;
    }
    auto registry = shell::floating_panels(app);
    if (!registry) {
        return "floating panels service not installed";
    }
    std::shared_ptr<shell::Panel> panel = std::get<0>(std::move(converted));
    registry->insert(window->def.label, panel);

    // Above normal windows, undecorated and never focused, on every workspace
    // and outside taskbars and window cycling, transparent, click-through,
    // and hidden until the island page shows it.
    panel->set_keep_above(true);
    panel->set_non_activating();
    panel->set_sticky(true);
    panel->set_skip_taskbar_and_pager(true);
    panel->set_transparent();
    panel->set_ignores_mouse_events(true);
    panel->hide();
    return std::nullopt;
}

}  // namespace orvane::island
