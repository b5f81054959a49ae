// The menu of the panel item, as plain data, and what each choice leads to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace orvane::tray {

enum class ItemKind { Plain, Check, Separator };

struct MenuItem {
    ItemKind kind = ItemKind::Plain;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;

    bool operator==(const MenuItem&) const = default;
};

// A plain item "nav:<route>" with the label.
MenuItem nav_item(std::string label, std::string route);
// The interface's languages; the menu follows the one the interface shows.
enum class MenuLanguage { En, Fr };
// "fr" is French; anything else English.
MenuLanguage menu_language(std::string_view tag);

// The whole menu, top to bottom; the capture items only when `active`.
std::vector<MenuItem> build_menu(bool active, bool muted, MenuLanguage language = MenuLanguage::En);

// What choosing the item `id` does: show the main window first or not, then
// emit the event (if any) with its payload.
struct MenuAction {
    bool show_main = false;
    std::optional<std::string> event;
    shell::Json payload;
};
MenuAction action_for(std::string_view id);

// Carries out the action of `id`. Main thread; failures are ignored.
void handle_menu_event(shell::App& app, std::string_view id);

}  // namespace orvane::tray
