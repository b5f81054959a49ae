#include "tray/menu_model.h"

#include <cstdio>

#include "window/window.h"

namespace orvane::tray {

MenuItem nav_item(std::string label, std::string route) {
    return {ItemKind::Plain, "nav:" + route, std::move(label)};
}

std::vector<MenuItem> build_menu(bool active, bool muted) {
    const MenuItem separator{ItemKind::Separator};
    std::vector<MenuItem> menu;
    if (active) {
        menu.push_back({ItemKind::Plain, "capture-stop", "Stop recording"});
        menu.push_back({ItemKind::Check, "capture-mute", "Mute microphone", true, muted});
        menu.push_back(separator);
    }
    menu.push_back({ItemKind::Plain, "open", "Open Orvane"});
    menu.push_back(separator);
    menu.push_back(nav_item("Account", "/account"));
    menu.push_back(nav_item("Profiles", "/profiles"));
    menu.push_back(nav_item("Dictionary", "/dictionary"));
    menu.push_back(nav_item("Snippets", "/snippets"));
    menu.push_back(nav_item("History", "/history"));
    menu.push_back(nav_item("Shortcuts", "/shortcuts"));
    menu.push_back(separator);
    menu.push_back(nav_item("Changelog", "/changelog"));
    menu.push_back(nav_item("About", "/about"));
    menu.push_back(separator);
    menu.push_back({ItemKind::Plain, "check-update", "Check for updates"});
    menu.push_back({ItemKind::Plain, "quit", "Quit Orvane"});
    return menu;
}

MenuAction action_for(std::string_view id) {
    if (id == "capture-stop") {
        return {false, "app:capture-stop", nullptr};
    }
    if (id == "capture-mute") {
        return {false, "app:capture-mute", nullptr};
    }
    if (id == "check-update") {
        return {false, "app:check-update", nullptr};
    }
    if (id == "quit") {
        return {false, "app:quit-requested", nullptr};
    }
    if (id == "open") {
        return {true, std::nullopt, nullptr};
    }
    constexpr std::string_view kNav = "nav:";
    if (id.starts_with(kNav)) {
        shell::Json payload = {{"route", std::string(id.substr(kNav.size()))}};
        return {true, "app:navigate", std::move(payload)};
    }
    return {};
}

void handle_menu_event(shell::App& app, std::string_view id) {
    auto action = action_for(id);
    if (action.show_main) {
        window::show_main_window(app);
    }
    if (action.event) {
        try {
            app.emit(*action.event, action.payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tray] emit %s: %s\n", action.event->c_str(), e.what());
        }
    }
}

}  // namespace orvane::tray
