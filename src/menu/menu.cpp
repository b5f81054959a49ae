/*
 * Connects the quit action and its shortcut to an event for the interface. Activating the action
 * calls the stored callback, which emits the event through the app; nothing here ends the process.
 */
#include "menu/menu.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

namespace orvane::menu {
namespace {

void on_quit_activate(GSimpleAction*, GVariant*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

std::optional<std::string> install(GApplication* application, std::function<void()> on_quit) {
    if (!application || !GTK_IS_APPLICATION(application)) {
        return std::string("app menu: no application");
    }
    GSimpleAction* action = g_simple_action_new(kQuitAction, nullptr);
    auto handler = std::make_unique<std::function<void()>>(std::move(on_quit));
    // Ownership of the callback passes to the signal closure, whose destroy function deletes it
    // once the handler is gone.
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_quit_activate), handler.release(),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    // The action map holds its own reference, so the action outlives this one.
    g_object_unref(action);
    const char* accels[] = {kQuitAccelerator, nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);
    return std::nullopt;
}

void handle_menu_event(shell::App& app, std::string_view id) {
    if (id != "app:quit") {
        return;
    }
    // The callback is reached from GLib's C code, through which no exception should travel, so a
    // failed emission is only logged.
    try {
        app.emit("app:quit-requested", nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[menu] emit app:quit-requested: %s\n", e.what());
    }
}

std::optional<std::string> setup_app_menu(shell::App& app) {
    // The callback keeps a reference to `app`, which must outlive the installed action.
    return install(g_application_get_default(), [&app] { handle_menu_event(app, "app:quit"); });
}

}  // namespace orvane::menu
