// The "window" service: operations and queries on the windows by label.
// Positions and sizes cross the bridge in physical pixels; GTK works in
// logical ones, so every value is scaled by the window's scale factor.
#include <gtk/gtk.h>

#include <cmath>
#include <stdexcept>

#include "shell/floating_panels.h"
#include "shell/services.h"

namespace orvane::shell {
namespace {

// The label argument wins over the calling window; an absent or null label means the caller. It
// throws when the label is unknown or the window has no widget, so the handlers below use
// win.widget without testing it.
Window& target(App& app, const Invocation& call) {
    std::string label = call.window;
    if (auto found = call.args.find("label"); found != call.args.end() && !found->is_null()) {
        if (!found->is_string()) {
            throw std::invalid_argument("label must be a text");
        }
        label = found->get<std::string>();
    }
    Window* win = app.window(label);
    if (win == nullptr || win->widget == nullptr) {
        throw std::invalid_argument("window not found: " + label);
    }
    return *win;
}

// Never below 1, as set_position divides by it.
int scale_of(const Window& win) {
    return std::max(1, gtk_widget_get_scale_factor(win.widget));
}

// Accepts any JSON number and rounds to the nearest integer, halves away from zero: 10.5 gives 11
// and -10.5 gives -11. A missing or non-numeric value throws and names the key.
int whole(const Json& args, const char* key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_number()) {
        throw std::invalid_argument(std::string("missing number ") + key);
    }
    return static_cast<int>(std::lround(found->get<double>()));
}

Json point(int x, int y) {
    return Json{{"x", x}, {"y", y}};
}

Json size(int width, int height) {
    return Json{{"width", width}, {"height", height}};
}

// The frame rectangle (decorations included) in logical pixels.
GdkRectangle frame_of(const Window& win) {
    // Only a mapped window is measured through GDK. Before that, GTK's own idea of position and
    // size stands in, and it is the same one inner_of falls back to, so outer and inner then
    // agree.
    GdkRectangle frame{};
    GdkWindow* gdk = gtk_widget_get_window(win.widget);
    if (gdk != nullptr && gtk_widget_get_mapped(win.widget)) {
        gdk_window_get_frame_extents(gdk, &frame);
    } else {
        gtk_window_get_position(GTK_WINDOW(win.widget), &frame.x, &frame.y);
        gtk_window_get_size(GTK_WINDOW(win.widget), &frame.width, &frame.height);
    }
    return frame;
}

// The client area in logical pixels.
GdkRectangle inner_of(const Window& win) {
    GdkRectangle inner{};
    GdkWindow* gdk = gtk_widget_get_window(win.widget);
    if (gdk != nullptr && gtk_widget_get_mapped(win.widget)) {
        // The origin is in root window coordinates, which makes the inner position comparable with
        // the outer one.
        gdk_window_get_origin(gdk, &inner.x, &inner.y);
        inner.width = gdk_window_get_width(gdk);
        inner.height = gdk_window_get_height(gdk);
    } else {
        gtk_window_get_position(GTK_WINDOW(win.widget), &inner.x, &inner.y);
        gtk_window_get_size(GTK_WINDOW(win.widget), &inner.width, &inner.height);
    }
    return inner;
}

// A window that is not realized has no GdkWindow yet and therefore none of the states.
bool has_state(const Window& win, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(win.widget);
    return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

// No monitor becomes JSON null, so callers can pass on a failed lookup directly.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Position and size are both multiplied by this monitor's own scale: a 1920x1080 area at x
    // 1920 with scale 2 is reported at x 3840 as 3840x2160.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json()},
                {"position", point(area.x * scale, area.y * scale)},
                {"size", size(area.width * scale, area.height * scale)},
                {"scaleFactor", scale}};
}

// The monitor whose physical rectangle holds the physical point, or null.
GdkMonitor* monitor_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        // The right and bottom edges are excluded, so a point on the border of two adjacent
        // monitors belongs to one: with scale 1 and width 1920, x 1919 is on the first and x 1920
        // on its neighbour. The first match in GDK's order wins.
        if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
            y < (area.y + area.height) * scale) {
            return monitor;
        }
    }
    return nullptr;
}

using Query = std::function<Json(App&, Window&, const Invocation&)>;

}  // namespace

// Registers the operations under "window|". The helper lambdas live only while this function runs;
// each registered handler owns its query and is given the App again on each call, so it keeps no
// reference to these locals.
void install_window(App& app) {
    // Operations on one window, the calling one unless a label is given.
    auto on_window = [&app](const char* op, Query query) {
        // The target is looked up at the time of the call, not at registration, so windows created
        // later are found too. A throw from the lookup or the query leaves before resolve.
        app.add_operation(std::string("window|") + op,
                          on_main_loop([query = std::move(query)](App& app, Invocation& call) {
                              call.responder->resolve(query(app, target(app, call), call));
                          }));
    };
    on_window("show", [](App&, Window& win, const Invocation&) {
        gtk_widget_show(win.widget);
        return Json();
    });
    on_window("hide", [](App&, Window& win, const Invocation&) {
        gtk_widget_hide(win.widget);
        return Json();
    });
    on_window("set_focus", [](App&, Window& win, const Invocation&) {
        // Presenting a window also asks for the keyboard focus, so that is kept for windows whose
        // definition accepts it. Without a GdkWindow the other branch does nothing and the call
        // still resolves.
        if (win.def.accept_focus) {
            gtk_window_present(GTK_WINDOW(win.widget));
        } else if (GdkWindow* gdk = gtk_widget_get_window(win.widget)) {
            gdk_window_raise(gdk);  // a window that never takes focus is only raised
        }
        return Json();
    });
    on_window("set_position", [](App&, Window& win, const Invocation& call) {
        // Physical pixels come in and logical ones go to GTK: x 300 at scale 2 moves the window to
        // 150. The division is between integers, so a remainder is dropped. Both coordinates are
        // read before the move, so a missing one leaves the window where it is.
        int scale = scale_of(win);
        gtk_window_move(GTK_WINDOW(win.widget), whole(call.args, "x") / scale,
                        whole(call.args, "y") / scale);
        return Json();
    });
    // The frame (outer) or the client area (inner): where it is, how large.
    using Area = GdkRectangle (*)(const Window&);
    // Two passes register four operations: outer_position, outer_size, inner_position and
    // inner_size. The handlers capture the function pointer by value, as the loop variable is gone
    // when they run.
    for (auto [name, area] :
         {std::pair<const char*, Area>{"outer", frame_of}, {"inner", inner_of}}) {
        // The temporary string lives until the end of this call, and on_window copies the name
        // into its own string before then.
        on_window((std::string(name) + "_position").c_str(),
                  [area](App&, Window& win, const Invocation&) {
                      GdkRectangle r = area(win);
                      return point(r.x * scale_of(win), r.y * scale_of(win));
                  });
        on_window((std::string(name) + "_size").c_str(),
                  [area](App&, Window& win, const Invocation&) {
                      // Measured in logical pixels and scaled for the answer: 400x300 at scale 2
                      // is answered as 800x600.
                      GdkRectangle r = area(win);
                      return size(r.width * scale_of(win), r.height * scale_of(win));
                  });
    }
    on_window("scale_factor",
              [](App&, Window& win, const Invocation&) { return Json(scale_of(win)); });
    on_window("set_ignore_cursor_events", [](App& app, Window& win, const Invocation& call) {
        // Only a real boolean is accepted; null or a number throws before any window is changed.
        auto found = call.args.find("ignore");
        if (found == call.args.end() || !found->is_boolean()) {
            throw std::invalid_argument("missing boolean ignore");
        }
        // A floating panel also carries its shape onto the window manager's frame.
        if (auto panels = floating_panels(app)) {
            // A panel takes the whole request itself and returns, so the plain input shape below
            // is set only on windows that are not floating panels.
            if (auto panel = panels->find(win.def.label)) {
                panel->set_ignores_mouse_events(found->get<bool>());
                return Json();
            }
        }
        // The input shape belongs to the GdkWindow, which exists only once the widget is realized;
        // this lets the call work on a window that has not been shown yet.
        gtk_widget_realize(win.widget);
        GdkWindow* gdk = gtk_widget_get_window(win.widget);
        if (found->get<bool>()) {
            // An empty input shape: pointer events fall through to what is below.
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            // A null region removes the shape, so the whole window takes pointer events again.
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        }
        return Json();
    });
    on_window("toggle_maximize", [](App&, Window& win, const Invocation&) {
        GtkWindow* window = GTK_WINDOW(win.widget);
        // Both calls are requests to the window manager, which applies them later; an is_maximized
        // asked right after may still give the old state.
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return Json();
    });
    on_window("title", [](App&, Window& win, const Invocation&) {
        // GTK returns null for a window without a title, and a string cannot be built from a null
        // pointer, so the answer is an empty text.
        const char* title = gtk_window_get_title(GTK_WINDOW(win.widget));
        return Json(title ? title : "");
    });
    on_window("current_monitor", [](App&, Window& win, const Invocation&) {
        // A window that was never realized has no GdkWindow, and the answer is null rather than a
        // guessed monitor.
        GdkWindow* gdk = gtk_widget_get_window(win.widget);
        GdkDisplay* display = gtk_widget_get_display(win.widget);
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    });

    // Yes-or-no questions about one window.
    auto flag = [&on_window](const char* op, std::function<bool(Window&)> test) {
        // Goes through on_window, so these questions take the same optional label and fail in the
        // same way on an unknown one.
        on_window(op, [test = std::move(test)](App&, Window& win, const Invocation&) {
            return Json(test(win));
        });
    };
    // This is the widget's show flag, not whether the user can see it: a minimized or covered
    // window still answers true.
    flag("is_visible", [](Window& win) { return gtk_widget_get_visible(win.widget) != FALSE; });
    flag("is_focused", [](Window& win) { return gtk_window_is_active(GTK_WINDOW(win.widget)); });
    flag("is_minimized", [](Window& win) { return has_state(win, GDK_WINDOW_STATE_ICONIFIED); });
    flag("is_maximized",
         [](Window& win) { return gtk_window_is_maximized(GTK_WINDOW(win.widget)) != FALSE; });
    flag("is_fullscreen", [](Window& win) { return has_state(win, GDK_WINDOW_STATE_FULLSCREEN); });
    flag("is_decorated",
         [](Window& win) { return gtk_window_get_decorated(GTK_WINDOW(win.widget)) != FALSE; });
    flag("is_resizable",
         [](Window& win) { return gtk_window_get_resizable(GTK_WINDOW(win.widget)) != FALSE; });
    // Follows the resizable property, so this and is_resizable give the same answer.
    flag("is_maximizable",
         [](Window& win) { return gtk_window_get_resizable(GTK_WINDOW(win.widget)) != FALSE; });
    // Read from the window's definition, not from the live window state.
    flag("is_always_on_top", [](Window& win) { return win.def.always_on_top; });
    // The answer is constant, but the target is still resolved first, so an unknown label throws
    // here too.
    flag("is_minimizable", [](Window&) { return true; });
    flag("is_closable", [](Window&) { return true; });
    flag("is_enabled", [](Window& win) { return gtk_widget_get_sensitive(win.widget) != FALSE; });

    // Questions about the desktop as a whole.
    auto desktop = [&app](const char* op, std::function<Json(App&, const Invocation&)> query) {
        // No target is looked up here, so a label argument is ignored and the calling window need
        // not exist any more.
        app.add_operation(std::string("window|") + op,
                          on_main_loop([query = std::move(query)](App& app, Invocation& call) {
                              call.responder->resolve(query(app, call));
                          }));
    };
    desktop("get_all_windows",
            [](App& app, const Invocation&) { return Json(app.window_labels()); });
    desktop("cursor_position", [](App&, const Invocation&) {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The device position is logical, so the monitor under it supplies the scale: 700, 400 on
        // a monitor of scale 2 is answered as 1400, 800. With no monitor the point goes out
        // unscaled.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
        return point(x * scale, y * scale);
    });
    desktop("primary_monitor", [](App&, const Invocation&) {
        // A desktop need not have a primary monitor; GDK then returns null and so does the answer.
        return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
    });
    desktop("available_monitors", [](App&, const Invocation&) {
        GdkDisplay* display = gdk_display_get_default();
        Json list = Json::array();
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return list;
    });
    desktop("monitor_from_point", [](App&, const Invocation& call) {
        // The point is taken in physical pixels, the unit cursor_position answers in. A point
        // outside the monitors gives null, where GDK's own lookup would pick a nearby one.
        return monitor_json(monitor_at(whole(call.args, "x"), whole(call.args, "y")));
    });
}

}  // namespace orvane::shell
