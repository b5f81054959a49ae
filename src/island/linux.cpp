/*
 * Builds the floating panel on the shell's GTK toplevel and reads the monitors for the island's
 * metrics. GTK can replace the native window, so above_ and shape_ remember its stacking and
 * outline and the realize handler puts them back. Without a compositor a loop keeps the window cut
 * to its page: follow_compositor turns shaping on, a timer that runs while the panel is mapped
 * asks for snapshots, and on_snapshot turns each one into a region for apply_shape. The monitor
 * readers share one enumeration, so their lists come in the same order.
 */
#include "island/linux.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "island/metrics.h"
#include "shell/main_thread.h"

// Last: the X11 headers define macros (Bool, None, Status) that clash with
// ordinary names.
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace orvane::island {
namespace {

// Name of the RandR output that shows `monitor`; empty when there is none.
std::string output_name(GdkDisplay* display, GdkMonitor* monitor) {
    // Under another GDK backend there is no RandR output to ask for. The empty name then counts as
    // not built in when is_built_in_output tests its prefixes.
    if (!GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_MONITOR(monitor)) {
        return {};
    }
    XID output = gdk_x11_monitor_get_output(monitor);
    if (output == None) {
        return {};
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    std::string name;
    // An output can vanish between GDK's last look and these requests, and an X error outside a
    // trap would end the program. Push and pop must stay paired, so nothing may return between
    // them; a failed lookup just leaves the name empty.
    gdk_x11_display_error_trap_push(display);
    // The "Current" call returns what the server already knows instead of making it probe the
    // outputs again, which can be slow. It matters because this runs once per monitor.
    if (XRRScreenResources* resources =
            XRRGetScreenResourcesCurrent(xdisplay, DefaultRootWindow(xdisplay))) {
        if (XRROutputInfo* info = XRRGetOutputInfo(xdisplay, resources, output)) {
            name.assign(info->name, info->nameLen);
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(resources);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return name;
}

// The pointers are borrowed from GDK, so callers read them at once and keep none. Without a
// display the list is empty and the callers' loops do not run, which is why read_screen_metrics
// can pass its display on unchecked.
std::vector<GdkMonitor*> monitors() {
    std::vector<GdkMonitor*> list;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return list;
    }
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            list.push_back(monitor);
        }
    }
    return list;
}

// GDK returns null for a model it does not know. Keeping that apart from a real name lets
// join_metrics fall back to the monitor's position in the list.
std::optional<std::string> model_of(GdkMonitor* monitor) {
    const char* model = gdk_monitor_get_model(monitor);
    return model ? std::optional<std::string>(model) : std::nullopt;
}

}  // namespace

// ---- The panel ----

std::variant<std::shared_ptr<IslandPanel>, std::string> IslandPanel::from_window(
    shell::App& app, const shell::Window& window, std::string label) {
    // A widget has no GdkWindow until it is realized, so the shell must have realized the toplevel
    // before this is called.
    GdkWindow* native = window.widget ? gtk_widget_get_window(window.widget) : nullptr;
    if (native == nullptr) {
        return std::string("Failed to get NSWindow: the window is not realized");
    }
    if (!GDK_IS_X11_WINDOW(native)) {
        return std::string("Failed to get NSWindow: the window is not an X11 window");
    }
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<IslandPanel>(
        new IslandPanel(app, std::move(label), window.widget, window.view));
}

// The signal handlers receive a bare pointer to the panel and hold no reference to it, so each id
// is kept for the destructor to disconnect. The widget is referenced, while the view is borrowed
// and may be null.
IslandPanel::IslandPanel(shell::App& app, std::string label, GtkWidget* widget, WebKitWebView* view)
    : app_(app),
      label_(std::move(label)),
      widget_(GTK_WIDGET(g_object_ref(widget))),
      view_(view),
      cancellable_(g_cancellable_new()) {
    // A window created anew (a new visual) gets the panel's stacking and
    // shape again.
    realize_handler_ =
        g_signal_connect(widget_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             // GTK has created the new window by now but not mapped it, so
                             // apply_stacking passes its "not mapped" test. A null shape_ needs no
                             // call, because a new X window starts unshaped.
                             auto* panel = static_cast<IslandPanel*>(data);
                             panel->apply_stacking();
                             if (panel->shape_ != nullptr) {
                                 panel->apply_shape(panel->shape_);
                             }
                         }),
                         this);
    map_handler_ = g_signal_connect(widget_, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                        static_cast<IslandPanel*>(data)->start_snapshots();
                                    }),
                                    this);
    unmap_handler_ = g_signal_connect(widget_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                          static_cast<IslandPanel*>(data)->stop_snapshots();
                                      }),
                                      this);
}

// The timer and the snapshot in flight both carry a pointer to this panel, so they are stopped
// before anything is released. The toplevel can outlive the panel, so its handlers must go too,
// and the widget reference is dropped last because the disconnects above still use it.
IslandPanel::~IslandPanel() {
    stop_snapshots();
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (composited_handler_ != 0) {
        g_signal_handler_disconnect(gtk_widget_get_screen(widget_), composited_handler_);
    }
    if (shape_ != nullptr) {
        cairo_region_destroy(shape_);
    }
    g_signal_handler_disconnect(widget_, realize_handler_);
    g_signal_handler_disconnect(widget_, map_handler_);
    g_signal_handler_disconnect(widget_, unmap_handler_);
    g_object_unref(widget_);
}

void IslandPanel::apply_stacking() {
    GdkWindow* native = gtk_widget_get_window(widget_);
    // Window managers look at override-redirect when a window is mapped, so the flag is set while
    // the window is still unmapped. A mapped window is left as it is.
    if (native != nullptr && !gtk_widget_get_mapped(widget_)) {
        gdk_window_set_override_redirect(native, above_);
    }
}

// Runs from set_transparent and on each change of compositor. It keeps one invariant: shape_ is
// set exactly while shaping_ is true, so a region assigned on entering shaping cannot leak an
// older one.
void IslandPanel::follow_compositor() {
    bool composited = gdk_screen_is_composited(gtk_widget_get_screen(widget_));
    if (composited || !transparent_) {
        // Clearing shaping_ also makes on_snapshot drop a snapshot still in flight, which would
        // otherwise shape the window again after the mask is removed.
        shaping_ = false;
        stop_snapshots();
        if (shape_ != nullptr) {
            cairo_region_destroy(shape_);
            shape_ = nullptr;
        }
        apply_shape(nullptr);
        return;
    }
    // Already shaping: going on would leak the current region and shrink a visible bar back to the
    // seed.
    if (shaping_) {
        return;
    }
    shaping_ = true;
    // Until the first snapshot has given the page's shape, only a seed shows.
    shape_ = seed_shape();
    apply_shape(shape_);
    // A panel already on screen gets no further map signal, so the timer has to be started here. A
    // hidden one waits for its map handler.
    if (gtk_widget_get_mapped(widget_)) {
        start_snapshots();
    }
}

void IslandPanel::start_snapshots() {
    // The map handler calls this whether or not a compositor runs, so shaping_ is tested here. A
    // second timer would overwrite the id of the first, which could then no longer be removed.
    if (!shaping_ || snapshot_timer_ != 0) {
        return;
    }
    // The first tick comes only after 100 ms; asking now shortens the time the panel shows just
    // its seed pixel.
    request_snapshot();
    snapshot_timer_ = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            static_cast<IslandPanel*>(data)->request_snapshot();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void IslandPanel::stop_snapshots() {
    if (snapshot_timer_ != 0) {
        g_source_remove(snapshot_timer_);
        snapshot_timer_ = 0;
    }
}

void IslandPanel::apply_shape(const cairo_region_t* region) {
    GdkWindow* native = gtk_widget_get_window(widget_);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
        return;
    }
    // Straight on the X window: the toolkit's own shaping also clips its
    // drawing, and the web view then stops reaching the screen.
    GdkDisplay* display = gdk_window_get_display(native);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    ::Window xid = GDK_WINDOW_XID(native);
    gdk_x11_display_error_trap_push(display);
    if (region == nullptr) {
        // A mask of None takes the bounding shape away, and the window is its full rectangle
        // again.
        XShapeCombineMask(xdisplay, xid, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        // The region is in device pixels, like the page's snapshot.
        std::vector<XRectangle> rects;
        for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            rects.push_back({short(r.x), short(r.y), static_cast<unsigned short>(r.width),
                             static_cast<unsigned short>(r.height)});
        }
        // YXBanded promises the server rectangles sorted from top to bottom and, within a band,
        // from left to right. A cairo region hands them out in that order; rectangles from another
        // source would need sorting first.
        XShapeCombineRectangles(xdisplay, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                                ShapeSet, YXBanded);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

cairo_region_t* IslandPanel::seed_shape() const {
    // The window is never wholly shaped away, so that it is never wholly
    // obscured while the page's shape is not known yet: one pixel stays, at
    // the top centre, where the bar hangs.
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
    // GTK gives the size in logical pixels and the shape is in device pixels. A window 400 wide at
    // scale 2 is 800 device pixels across, so the seed sits at x = 400 * 2 / 2 = 400. The caller
    // owns the returned region.
    int scale = gtk_widget_get_scale_factor(widget_);
    cairo_rectangle_int_t seed{std::max(width * scale / 2, 0), 0, 1, 1};
    return cairo_region_create_rectangle(&seed);
}

void IslandPanel::request_snapshot() {
    // At most one snapshot is in flight. If one asked for at 0 ms takes 250 ms, the ticks at 100
    // and 200 do nothing and the one at 300 asks again, so a slow page does not pile up requests.
    if (snapshot_pending_ || view_ == nullptr || !gtk_widget_get_visible(widget_)) {
        return;
    }
    snapshot_pending_ = true;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        cancellable_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // This test must come before data is used: the destructor cancels the request, and the
            // callback can arrive when the panel no longer exists. Other errors go on to
            // on_snapshot with a null surface.
            if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;  // the panel is gone
            }
            g_clear_error(&error);
            static_cast<IslandPanel*>(data)->on_snapshot(surface);
            if (surface != nullptr) {
                cairo_surface_destroy(surface);
            }
        },
        this);
}

void IslandPanel::on_snapshot(cairo_surface_t* surface) {
    // Cleared before the early return, so that a failed snapshot does not block the later ones.
    snapshot_pending_ = false;
    if (surface == nullptr || !shaping_) {
        return;
    }
    // The pixels more than half opaque: the bar, without its soft shadow.
    cairo_region_t* painted = gdk_cairo_region_create_from_surface(surface);
    if (cairo_region_is_empty(painted)) {
        cairo_region_destroy(painted);
        painted = seed_shape();
    }
    // An unchanged page costs no X request. Ownership of painted ends in one of two ways: it
    // replaces shape_, whose old region is freed, or it is freed itself.
    if (shape_ == nullptr || !cairo_region_equal(shape_, painted)) {
        apply_shape(painted);
        if (shape_ != nullptr) {
            cairo_region_destroy(shape_);
        }
        shape_ = painted;
    } else {
        cairo_region_destroy(painted);
    }
}

void IslandPanel::set_keep_above(bool above) {
    gtk_window_set_keep_above(GTK_WINDOW(widget_), above);
    // above_ has to be stored first, since apply_stacking reads it, now and after each later
    // realize.
    above_ = above;
    apply_stacking();
}

void IslandPanel::set_non_activating() {
    GtkWindow* window = GTK_WINDOW(widget_);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_deletable(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    // Input hint off and a zero user time on map: the window manager never
    // gives the panel keyboard focus, and the toolkit ignores offers of it.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
}

void IslandPanel::set_sticky(bool sticky) {
    if (sticky) {
        gtk_window_stick(GTK_WINDOW(widget_));
    } else {
        gtk_window_unstick(GTK_WINDOW(widget_));
    }
}

void IslandPanel::set_skip_taskbar_and_pager(bool skip) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(widget_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(widget_), skip);
}

void IslandPanel::set_transparent() {
    GdkScreen* screen = gtk_widget_get_screen(widget_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (rgba != nullptr && gtk_widget_get_visual(widget_) != rgba) {
        // The visual is fixed when the X window is created, so a window made
        // without it is created anew (it is hidden, and its page stays).
        bool realized = gtk_widget_get_realized(widget_);
        // Realizing again fires the realize handler, which restores override-redirect on the new
        // window. A widget that was not realized just picks the visual up when it first is.
        if (realized) {
            gtk_widget_unrealize(widget_);
        }
        gtk_widget_set_visual(widget_, rgba);
        if (realized) {
            gtk_widget_realize(widget_);
        }
    }
    // Stops GTK from painting the theme's background over the toplevel; the web view's own
    // background is cleared separately below.
    gtk_widget_set_app_paintable(widget_, TRUE);
    if (view_ != nullptr) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    transparent_ = true;
    // Tested so that a second call does not connect the handler twice and lose the first id.
    if (composited_handler_ == 0) {
        composited_handler_ = g_signal_connect(
            screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                static_cast<IslandPanel*>(data)->follow_compositor();
            }),
            this);
    }
    // Comes after transparent_ is set, because follow_compositor leaves an opaque panel unshaped.
    follow_compositor();
}

void IslandPanel::set_ignores_mouse_events(bool ignore) {
    if (ignore) {
        // An empty input shape: the pointer falls through to what lies below.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget_, empty);
        cairo_region_destroy(empty);
    } else {
        // A null region removes the input shape, so the whole window takes the pointer again.
        gtk_widget_input_shape_combine_region(widget_, nullptr);
    }
}

void IslandPanel::hide() {
    gtk_widget_hide(widget_);
}

shell::Rect IslandPanel::frame() const {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(widget_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
    return {double(x), double(y), double(width), double(height)};
}

void IslandPanel::move_to(double x, double y) {
    // Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11,
    // where a bare cast would cut both towards zero.
    gtk_window_move(GTK_WINDOW(widget_), int(std::lround(x)), int(std::lround(y)));
}

// ---- Screens ----

std::vector<shell::Rect> screen_frames() {
    std::vector<shell::Rect> frames;
    for (GdkMonitor* monitor : monitors()) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        frames.push_back({double(geometry.x), double(geometry.y), double(geometry.width),
                          double(geometry.height)});
    }
    return frames;
}

// GDK's geometry is in logical pixels; shell_monitor multiplies it by the scale factor. The order
// must stay that of read_screen_metrics, because join_metrics may pair the two lists by index.
std::vector<ShellMonitor> available_monitors() {
    std::vector<ShellMonitor> list;
    for (GdkMonitor* monitor : monitors()) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        list.push_back(shell_monitor(model_of(monitor), geometry.x, geometry.y, geometry.width,
                                     geometry.height, gdk_monitor_get_scale_factor(monitor)));
    }
    return list;
}

std::variant<std::vector<NativeScreenMetrics>, std::string> read_screen_metrics() {
    // GDK may be used on the main thread alone, so a call from elsewhere gets an error text
    // instead of a reading.
    if (!shell::on_main_thread()) {
        return std::string("NSScreen read must run on the main thread");
    }
    std::vector<NativeScreenMetrics> list;
    GdkDisplay* display = gdk_display_get_default();
    for (GdkMonitor* monitor : monitors()) {
        GdkRectangle geometry;
        GdkRectangle work_area;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work_area);
        ScreenGeometry screen;
        screen.name = model_of(monitor).value_or("");
        screen.output = output_name(display, monitor);
        // Both tops are in the desktop's logical coordinates, so native_metrics can subtract them
        // to get the height reserved above the work area on this monitor.
        screen.top = geometry.y;
        screen.work_area_top = work_area.y;
        list.push_back(native_metrics(screen));
    }
    return list;
}

}  // namespace orvane::island
