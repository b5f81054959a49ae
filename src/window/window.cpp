#include "window/window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>

#include "run.h"
#include "shell/paths.h"

namespace orvane::window {
namespace {

void set_taskbar_entry_visible(shell::App& app, bool visible) {
    shell::Window* main = app.window("main");
    if (main == nullptr) {
        std::fprintf(stderr, "[window] main window not found\n");
        return;
    }
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(main->widget), !visible);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(main->widget), !visible);
}

}  // namespace

void show_main_window(shell::App& app) {
    shell::Window* main = app.window("main");
    if (main == nullptr) {
        std::fprintf(stderr, "[window] main window not found\n");
        return;
    }
    GtkWindow* window = GTK_WINDOW(main->widget);
    gtk_widget_show(main->widget);
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void apply_boot_preferences(shell::App& app) {
    auto path = shell::data_dir(app.config().identifier) / "preferences.json";
    std::ifstream in(path);
    if (!in) {
        return;
    }
    auto store = shell::Json::parse(in, nullptr, false);
    if (!store.is_object()) {
        return;  // an unreadable store reads as empty
    }
    auto prefs = run::read_boot_preferences(store.value("behavior", shell::Json()));
    if (prefs.hide_dock_icon) {
        set_taskbar_entry_visible(app, false);
    }
    if (prefs.start_in_menu_bar) {
        if (shell::Window* main = app.window("main")) {
            gtk_widget_hide(main->widget);
        }
    }
}

}  // namespace orvane::window
