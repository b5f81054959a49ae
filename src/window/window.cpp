/*
 * Changes how the main window appears, mostly through small tasks posted to the main loop. Such a
 * task looks up "main" when it runs, not when it is posted, so a window that has gone by then is
 * not touched. Helpers report failure as an optional text, where nothing means success, and the
 * command bodies turn that text into a CommandError. The look command posts no task: it works
 * directly on the panel item, the look file and the app.
 */
#include "window/window.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "run.h"
#include "shell/main_thread.h"
#include "shell/store.h"
#include "shell/window_look.h"
#include "tray/tray.h"

namespace orvane::window {
namespace {

// Runs `request` on "main" from the main loop; nothing when it is gone.
std::optional<std::string> post_to_main_window(shell::App& app,
                                               std::function<void(GtkWindow*)> request) {
    // The task may run after this call has returned: `request` is moved into it, but `app` is held
    // by reference and must outlive it.
    return shell::post_main([&app, request = std::move(request)] {
        if (shell::Window* main = app.window("main"); main != nullptr && main->widget != nullptr) {
            request(GTK_WINDOW(main->widget));
        }
    });
}

std::optional<std::string> post_dock_task(shell::App& app, bool visible) {
    auto error = shell::post_main([&app, visible] {
        if (auto failure = apply_taskbar_visibility(app, visible)) {
            std::fprintf(stderr, "[window] set_dock_icon_visible failed: %s\n", failure->c_str());
        }
    });
    if (error) {
        return "dispatch main thread: " + *error;
    }
    return std::nullopt;
}

}  // namespace

void show_main_window(shell::App& app) {
    // Each request is its own task; a failed one does not stop the next.
    post_to_main_window(app, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
    post_to_main_window(app, [](GtkWindow* window) { gtk_window_deiconify(window); });
    post_to_main_window(app, [](GtkWindow* window) { gtk_window_present(window); });
}

std::optional<std::string> apply_taskbar_visibility(shell::App& app, bool visible) {
    // GTK may be used from the main thread only, so this check comes before the window is touched.
    if (!shell::on_main_thread()) {
        return "not on main thread";
    }
    shell::Window* main = app.window("main");
    if (main == nullptr || main->widget == nullptr) {
        return "main window not found";
    }
    // The hints say "skip", the reverse of `visible`: false sets both to true and asks the window
    // manager to leave the window out.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(main->widget), !visible);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(main->widget), !visible);
    return std::nullopt;
}

std::optional<std::string> set_dock_icon_visible(shell::App& app, bool visible) {
    return post_dock_task(app, visible);
}

void apply_boot_preferences(shell::App& app) {
    auto registry = shell::stores(app);
    if (!registry) {
        return;
    }
    std::optional<shell::Json> behavior;
    try {
        behavior = registry->open("preferences.json").store->get("behavior");
    } catch (const std::exception&) {
        return;  // the store cannot be opened: nothing to apply
    }
    if (!behavior) {
        return;
    }
    auto prefs = run::read_boot_preferences(*behavior);
    if (prefs.hide_dock_icon) {
        post_dock_task(app, false);  // a failure to post is discarded at boot
    }
    // Independent of the Dock preference: with both set, two tasks are posted, the taskbar one
    // first.
    if (prefs.start_in_menu_bar) {
        post_to_main_window(app, [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
    }
}

shell::Json command_set_dock_icon_visible(shell::App& app, const dispatcher::CallArgs& args) {
    // Only a failure to post reaches the caller; by the time the task itself fails there may be no
    // one left to answer.
    if (auto error = set_dock_icon_visible(app, args.boolean("visible"))) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

shell::Json command_set_look(shell::App& app, const dispatcher::CallArgs& args) {
    shell::Json value = {{"background", args.text("background")},
                         {"theme", args.text("theme")},
                         {"accent", args.text("accent")},
                         {"language", args.text("language")}};
    std::string reason;
    // Checked before anything is changed, so a refused look leaves the menu, the file and the
    // app's look as they were.
    auto look = shell::parse_window_look(value, &reason);
    if (!look) {
        throw dispatcher::CommandError("window look: " + reason);
    }
    // Done even when the look is unchanged, and skipped when there is no panel item.
    if (tray::Tray* panel = tray::find_tray()) {
        panel->set_language(tray::menu_language(look->language));
    }
    // The file is written only for a look that differs. The app takes the new look after the write
    // has succeeded; if it took it first, a repeat of a failed request would compare as equal and
    // never be written.
    if (app.window_look() != look) {
        try {
            shell::write_window_look(shell::window_look_path(app.config().identifier), *look);
        } catch (const std::exception& error) {
            throw dispatcher::CommandError(std::string("window look: ") + error.what());
        }
        app.set_window_look(*look);
    }
    return nullptr;
}

}  // namespace orvane::window
