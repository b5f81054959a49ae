/*
 * Answers the host's questions about the desktop by combining what a `Desktop` reports with rules
 * kept here. An active window is matched against the installed desktop entries to give the
 * application a stable id and a readable name, with the raw window class as the fallback. The
 * command bodies run the same functions on the session's desktop and turn the results into JSON.
 * No state is kept between calls.
 */
#include "platform/platform.h"

#include <atspi/atspi-constants.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/atspi.h"

namespace orvane::platform {
namespace {

std::string lower(std::string text) {
    // Going through unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char holding a UTF-8 byte can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Json to_json(const std::optional<FocusedApp>& app) {
    if (!app) {
        return nullptr;
    }
    return Json{{"bundleId", app->bundle_id},
                {"exeName", app->exe_name},
                {"windowTitle", app->window_title},
                {"focusedUrl", app->focused_url ? Json(*app->focused_url) : Json(nullptr)}};
}

std::uint32_t password_role() {
    return ATSPI_ROLE_PASSWORD_TEXT;
}

std::optional<DesktopEntry> match_desktop_entry(const WindowIdentity& window,
                                                const std::vector<DesktopEntry>& entries) {
    auto by_id = [&](const std::string& stem) -> std::optional<DesktopEntry> {
        if (stem.empty()) {
            return std::nullopt;
        }
        for (const auto& entry : entries) {
            if (entry.id == stem + ".desktop") {
                return entry;
            }
        }
        return std::nullopt;
    };
    auto by_wm_class = [&](const std::string& name) -> std::optional<DesktopEntry> {
        // Without this check an empty class would match the first entry that has no
        // StartupWMClass.
        if (name.empty()) {
            return std::nullopt;
        }
        for (const auto& entry : entries) {
            if (entry.startup_wm_class == name) {
                return entry;
            }
        }
        return std::nullopt;
    };
    // The braces evaluate all seven lookups before the loop starts, and the first hit in list
    // order wins. With class "Foo" and a lone entry "foo.desktop" without StartupWMClass, the
    // lookups by class and by "Foo" fail, and the lower-case one matches.
    for (auto found :
         {by_id(window.gtk_application_id), by_wm_class(window.wm_class),
          by_wm_class(window.wm_instance), by_id(window.wm_class), by_id(lower(window.wm_class)),
          by_id(window.wm_instance), by_id(lower(window.wm_instance))}) {
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

bool is_trusted(Desktop& desktop, bool /*prompt: X has no trust prompt*/) {
    return desktop.has_input_extensions();
}

std::optional<FocusedApp> get_focused_app(Desktop& desktop) {
    auto window = desktop.active_window();
    if (!window) {
        return std::nullopt;
    }
    FocusedApp app;
    auto entry = match_desktop_entry(*window, desktop.desktop_entries());
    app.bundle_id = entry ? entry->id : window->wm_class;
    app.window_title = entry && !entry->name.empty() ? entry->name : window->wm_class;
    // A window without a process id, or a process whose path comes back empty, ends up with the
    // title chosen above as its exe_name.
    std::string path = window->pid ? desktop.executable(*window->pid) : "";
    app.exe_name = path.empty() ? app.window_title : path;
    return app;
}

bool is_secure_field(Desktop& desktop) {
    auto pid = desktop.active_window_pid();
    // Our own windows are never asked: the answer would need our main loop.
    if (!pid || *pid == getpid()) {
        return false;
    }
    switch (desktop.focused_has_role(*pid, password_role())) {
        case RoleAnswer::Has:
        case RoleAnswer::Unanswered:
            return true;
        case RoleAnswer::HasNot:
        case RoleAnswer::Unknown:
            return false;
    }
    return false;
}

Json command_check_accessibility(shell::App&, const dispatcher::CallArgs&) {
    return is_trusted(system_desktop(), false);
}

Json command_request_accessibility(shell::App&, const dispatcher::CallArgs&) {
    return is_trusted(system_desktop(), true);
}

Json command_get_focused_app(shell::App&, const dispatcher::CallArgs&) {
    return to_json(get_focused_app(system_desktop()));
}

Json command_is_secure_field(shell::App&, const dispatcher::CallArgs&) {
    return is_secure_field(system_desktop());
}

}  // namespace orvane::platform
