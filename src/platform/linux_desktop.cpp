// The Desktop of an X11 session: X properties, /proc, GIO's desktop-file
// index and the AT-SPI client.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <climits>

#include "platform/atspi.h"
#include "platform/platform.h"
#include "platform/x11.h"

namespace orvane::platform {
namespace {

// Keeps no fields, so nothing is remembered between calls: every method reads X, /proc, GIO or the
// AT-SPI client anew.
class LinuxDesktop final : public Desktop {
  public:
    bool has_input_extensions() override {
        // Uses a display opened for this question alone, while the window queries below go through
        // the shared one.
        auto display = x11::open();
        return display && x11::has_input_extensions(display.get());
    }

    std::optional<WindowIdentity> active_window() override {
        // The window and all its properties are read inside one use of the shared display. No
        // display or no active window gives no identity, while a window that names no process
        // still gives one with an empty pid.
        return x11::shared().use([](Display* display) -> std::optional<WindowIdentity> {
            if (display == nullptr) {
                return std::nullopt;
            }
            auto window = x11::active_window(display);
            if (!window) {
                return std::nullopt;
            }
            WindowIdentity identity;
            identity.pid = x11::window_pid(display, *window);
            std::tie(identity.wm_instance, identity.wm_class) = x11::wm_class(display, *window);
            identity.gtk_application_id = x11::gtk_application_id(display, *window);
            return identity;
        });
    }

    std::optional<pid_t> active_window_pid() override {
        return x11::shared().use([](Display* display) -> std::optional<pid_t> {
            if (display == nullptr) {
                return std::nullopt;
            }
            auto window = x11::active_window(display);
            return window ? x11::window_pid(display, *window) : std::nullopt;
        });
    }

    std::string executable(pid_t pid) override {
        char buffer[PATH_MAX];
        std::string link = "/proc/" + std::to_string(pid) + "/exe";
        // readlink writes no terminating zero, so the string is built from the returned length. It
        // fails when the process has ended or may not be inspected, and the path is then empty.
        ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) {
            return "";
        }
        std::string path(buffer, static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        // Linux adds this suffix once the running file has been removed or replaced, as an update
        // does. "/usr/bin/app (deleted)" has 22 characters and is cut by 10 to "/usr/bin/app".
        if (path.ends_with(kDeleted)) {
            path.resize(path.size() - kDeleted.size());
        }
        return path;
    }

    std::vector<DesktopEntry> desktop_entries() override {
        std::vector<DesktopEntry> out;
        GList* all = g_app_info_get_all();
        for (GList* item = all; item != nullptr; item = item->next) {
            auto* info = static_cast<GAppInfo*>(item->data);
            DesktopEntry entry;
            // The strings are borrowed from the entry and may be null, so they are copied, with ""
            // for null, before the list is freed.
            const char* id = g_app_info_get_id(info);
            entry.id = id ? id : "";
            const char* name = g_app_info_get_display_name(info);
            entry.name = name ? name : "";
            if (G_IS_DESKTOP_APP_INFO(info)) {
                const char* wm_class =
                    g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
                entry.startup_wm_class = wm_class ? wm_class : "";
            }
            out.push_back(std::move(entry));
        }
        // The caller owns both the list and a reference to each item; this gives back both.
        g_list_free_full(all, g_object_unref);
        return out;
    }

    RoleAnswer focused_has_role(pid_t pid, std::uint32_t role) override {
        return Atspi::instance().focused_has_role(pid, role);
    }
};

}  // namespace

Desktop& system_desktop() {
    // Built on the first call and kept until the program exits, so callers may hold on to the
    // reference.
    static LinuxDesktop desktop;
    return desktop;
}

std::optional<unsigned long> focused_window() {
    return x11::shared().use(
        [](Display* display) { return display ? x11::active_window(display) : std::nullopt; });
}

}  // namespace orvane::platform

namespace orvane::platform::caret {

// Takes the process from the active X window and asks AT-SPI only about that one.
CaretSnapshot snapshot() {
    auto pid = x11::shared().use([](Display* display) -> std::optional<pid_t> {
        auto window = display ? x11::active_window(display) : std::nullopt;
        return window ? x11::window_pid(display, *window) : std::nullopt;
    });
    // Without a pid, focused() would search every application for an active window, so an unknown
    // process ends here.
    if (!pid || *pid == getpid()) {
        return {};
    }
    auto element = Atspi::instance().focused(pid);
    // Any failure gives the same empty snapshot, so two failed reads compare equal; an empty
    // element is what tells them from a real caret at 0.
    return element ? element->caret : caret::CaretSnapshot{};
}

}  // namespace orvane::platform::caret
