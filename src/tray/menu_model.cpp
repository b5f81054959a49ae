/*
 * Builds the panel menu as a plain list in the chosen language and turns a chosen item's id into
 * an action. The ids tie the two halves together: build_menu writes them and action_for matches
 * them, so an id has to change in both places. Navigation items carry their route inside the id,
 * so a new page needs no new case in action_for. No state is kept between calls.
 */
#include "tray/menu_model.h"

#include <cstdio>

#include "window/window.h"

namespace orvane::tray {

MenuItem nav_item(std::string label, std::string route) {
    return {ItemKind::Plain, "nav:" + route, std::move(label)};
}

// "fr-CA" and "fr_FR" give French. "fry" gives English because a separator must follow the two
// letters, and so does "FR" because case counts.
MenuLanguage menu_language(std::string_view tag) {
    return tag == "fr" || tag.starts_with("fr-") || tag.starts_with("fr_") ? MenuLanguage::Fr
                                                                           : MenuLanguage::En;
}

namespace {

// Both tables below fill these by position, so a new label must go to the same place in each.
struct Labels {
    const char* stop;
    const char* mute;
    const char* open;
    const char* account;
    const char* profiles;
    const char* dictionary;
    const char* snippets;
    const char* history;
    const char* shortcuts;
    const char* changelog;
    const char* about;
    const char* check_update;
    const char* quit;
};

// The French labels take the words of the interface's own screens.
constexpr Labels kEnglish{"Stop recording", "Mute microphone", "Open Orvane", "Account",
                          "Profiles",       "Dictionary",      "Snippets",    "History",
                          "Shortcuts",      "Changelog",       "About",       "Check for updates",
                          "Quit Orvane"};
constexpr Labels kFrench{"Arrêter l'enregistrement",
                         "Couper le micro",
                         "Ouvrir Orvane",
                         "Compte",
                         "Profils",
                         "Dictionnaire",
                         "Snippets",
                         "Dictées",
                         "Raccourcis",
                         "Changelog",
                         "À propos",
                         "Rechercher des mises à jour",
                         "Quitter Orvane"};

}  // namespace

std::vector<MenuItem> build_menu(bool active, bool muted, MenuLanguage language) {
    const Labels& l = language == MenuLanguage::Fr ? kFrench : kEnglish;
    const MenuItem separator{ItemKind::Separator};
    std::vector<MenuItem> menu;
    // The idle menu has 14 entries, separators included; an active capture puts three more on top.
    if (active) {
        menu.push_back({ItemKind::Plain, "capture-stop", l.stop});
        // The last two values are `enabled` and `checked`: the item can always be chosen, and its
        // tick shows the muted state.
        menu.push_back({ItemKind::Check, "capture-mute", l.mute, true, muted});
        menu.push_back(separator);
    }
    menu.push_back({ItemKind::Plain, "open", l.open});
    menu.push_back(separator);
    menu.push_back(nav_item(l.account, "/account"));
    menu.push_back(nav_item(l.profiles, "/profiles"));
    menu.push_back(nav_item(l.dictionary, "/dictionary"));
    menu.push_back(nav_item(l.snippets, "/snippets"));
    menu.push_back(nav_item(l.history, "/history"));
    menu.push_back(nav_item(l.shortcuts, "/shortcuts"));
    menu.push_back(separator);
    menu.push_back(nav_item(l.changelog, "/changelog"));
    menu.push_back(nav_item(l.about, "/about"));
    menu.push_back(separator);
    menu.push_back({ItemKind::Plain, "check-update", l.check_update});
    menu.push_back({ItemKind::Plain, "quit", l.quit});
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
        // No event here: showing the window is the whole action.
        return {true, std::nullopt, nullptr};
    }
    constexpr std::string_view kNav = "nav:";
    if (id.starts_with(kNav)) {
        // "nav:/history" becomes {"route": "/history"}.
        shell::Json payload = {{"route", std::string(id.substr(kNav.size()))}};
        return {true, "app:navigate", std::move(payload)};
    }
    // An unknown id, or the empty one of a separator, shows no window and emits nothing.
    return {};
}

void handle_menu_event(shell::App& app, std::string_view id) {
    auto action = action_for(id);
    if (action.show_main) {
        window::show_main_window(app);
    }
    if (action.event) {
        // The tray calls this from a GTK signal, and an exception must not unwind through GTK's C
        // frames, so a failed emit ends as a log line.
        try {
            app.emit(*action.event, action.payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tray] emit %s: %s\n", action.event->c_str(), e.what());
        }
    }
}

}  // namespace orvane::tray
