// What the host can tell about the rest of the desktop: accessibility trust,
// the application in front and whether its focused element is a password
// field. The logic is written against `Desktop`, with the X11/GIO/AT-SPI
// implementation in platform.cpp and fakes in the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "platform/role_answer.h"

namespace orvane::platform {

using Json = shell::Json;

// The frontmost application, built fresh for every query.
struct FocusedApp {
    std::string bundle_id;
    std::string exe_name;
    std::string window_title;
    std::optional<std::string> focused_url;
    bool operator==(const FocusedApp&) const = default;
};

// {"bundleId", "exeName", "windowTitle", "focusedUrl"}; null without an app.
Json to_json(const std::optional<FocusedApp>& app);

// What X tells about the active window.
struct WindowIdentity {
    std::optional<pid_t> pid;
    std::string wm_instance;
    std::string wm_class;
    std::string gtk_application_id;
};

struct DesktopEntry {
    std::string id;  // the desktop-file id, "name.desktop"
    std::string name;
    std::string startup_wm_class;
};

// The desktop entry that describes the window's application: the one named
// by its GTK application id, else the one whose StartupWMClass is its
// WM_CLASS class (then instance), else the one named after the class or
// instance (as written, then in lower case).
std::optional<DesktopEntry> match_desktop_entry(const WindowIdentity& window,
                                                const std::vector<DesktopEntry>& entries);

// The AT-SPI role of a password text field.
std::uint32_t password_role();

class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual bool has_input_extensions() = 0;
    virtual std::optional<WindowIdentity> active_window() = 0;
    // The process of the active window alone, where the rest of its identity
    // is not needed.
    virtual std::optional<pid_t> active_window_pid() {
        auto window = active_window();
        return window ? window->pid : std::nullopt;
    }
    virtual std::string executable(pid_t pid) = 0;
    virtual std::vector<DesktopEntry> desktop_entries() = 0;
    // Whether an element of the application run by `pid` that has the
    // keyboard focus has the AT-SPI `role`.
    virtual RoleAnswer focused_has_role(pid_t pid, std::uint32_t role) = 0;
};

// The X11, GIO and AT-SPI desktop of the running session.
Desktop& system_desktop();

// The session's active window, as the X id that names it while it lives.
std::optional<unsigned long> focused_window();

bool is_trusted(Desktop& desktop, bool prompt);
std::optional<FocusedApp> get_focused_app(Desktop& desktop);
// Whether the focused element is a password field. An application that is
// on the accessibility bus but does not answer counts as having one: its text
// is then pasted, never typed into what may be a password field.
bool is_secure_field(Desktop& desktop);

// Command bodies.
Json command_check_accessibility(shell::App& app, const dispatcher::CallArgs& args);
Json command_request_accessibility(shell::App& app, const dispatcher::CallArgs& args);
Json command_get_focused_app(shell::App& app, const dispatcher::CallArgs& args);
Json command_is_secure_field(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::platform
