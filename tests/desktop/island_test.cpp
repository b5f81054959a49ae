// The island panel on a real X server with a real window manager: it floats
// above, full-screen windows included, on every workspace, outside taskbars;
// it never takes keyboard focus; clicks pass through it; without a compositor
// it is shaped to what the page paints; pinning and screen metrics follow the
// monitors. The suite runs on a desktop with a compositor and on one without.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "shell/floating_panels.h"
#include "shell/main_thread.h"
#include "support/app_harness.h"
#include "support/webview.h"

// X11 headers last: their macros clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

// Structural comparisons: key order is not what these tests check.
using Json = nlohmann::json;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

orvane::shell::App* g_app = nullptr;

Display* xdisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

Atom atom(const char* name) {
    return XInternAtom(xdisplay(), name, False);
}

Window xid_of(GtkWidget* widget) {
    return GDK_WINDOW_XID(gtk_widget_get_window(widget));
}

// A window property as a list of 32-bit items; empty when unset.
std::vector<unsigned long> property(Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(xdisplay(), window, atom(name), 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

bool has_state(Window window, const char* state) {
    for (unsigned long item : property(window, "_NET_WM_STATE", XA_ATOM)) {
        if (item == atom(state)) {
            return true;
        }
    }
    return false;
}

bool wm_supports(const char* name) {
    for (unsigned long item : property(DefaultRootWindow(xdisplay()), "_NET_SUPPORTED", XA_ATOM)) {
        if (item == atom(name)) {
            return true;
        }
    }
    return false;
}

Window active_window() {
    auto items = property(DefaultRootWindow(xdisplay()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return items.empty() ? None : items[0];
}

// True when the X keyboard focus is on `toplevel` or inside it.
bool focus_inside(Window toplevel) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(xdisplay(), &focus, &revert);
    while (focus != None && focus != PointerRoot) {
        if (focus == toplevel) {
            return true;
        }
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(xdisplay(), focus, &root, &parent, &children, &count)) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        focus = parent == root ? None : parent;
    }
    return false;
}

// Where the window's top-left corner is on the screen, as the server sees it.
std::pair<int, int> root_position(Window window) {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(xdisplay(), window, DefaultRootWindow(xdisplay()), 0, 0, &x, &y, &child);
    return {x, y};
}

bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(xdisplay(), window, &attributes) &&
           attributes.map_state == IsViewable;
}

bool override_redirect(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(xdisplay(), window, &attributes) && attributes.override_redirect;
}

// The top-level window (child of the root) that holds `window`.
Window toplevel_of(Window window) {
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(xdisplay(), window, &root, &parent, &children, &count)) {
            return None;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == None) {
            return window;
        }
        window = parent;
    }
}

// True when `upper` is stacked above `lower` among the root's children.
bool stacked_above(Window upper, Window lower) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay(), DefaultRootWindow(xdisplay()), &root, &parent, &children, &count)) {
        return false;
    }
    int upper_at = -1;
    int lower_at = -1;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == toplevel_of(upper)) {
            upper_at = int(i);
        }
        if (children[i] == toplevel_of(lower)) {
            lower_at = int(i);
        }
    }
    XFree(children);
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

// The window's bounding shape as rectangles (x, y, width, height).
std::vector<std::vector<int>> bounding_shape(Window window) {
    int count = 0;
    int ordering = 0;
    std::vector<std::vector<int>> shape;
    XRectangle* rects = XShapeGetRectangles(xdisplay(), window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
        shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return shape;
}

bool composited() {
    return gdk_screen_is_composited(gdk_screen_get_default());
}

// Runs the pending X round trip and lets the toolkit handle what came back.
void settle() {
    XSync(xdisplay(), False);
    spin_until([] { return !g_main_context_pending(nullptr); });
}

// Waits until the window manager has handled every request sent before:
// it rewrites the state of `window` on a state request, so the state is
// cleared first and a request that changes nothing (removing "below") is
// sent after the others.
void wm_round_trip(Window window) {
    std::vector<unsigned long> before = property(window, "_NET_WM_STATE", XA_ATOM);
    XDeleteProperty(xdisplay(), window, atom("_NET_WM_STATE"));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 0;  // remove a state that the window does not have
    event.xclient.data.l[1] = long(atom("_NET_WM_STATE_BELOW"));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(xdisplay(), DefaultRootWindow(xdisplay()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(xdisplay(), False);
    EXPECT_TRUE(spin_until([&] { return property(window, "_NET_WM_STATE", XA_ATOM) == before; }));
}

// A real pointer click through XTest, at a screen position.
void click_at(int x, int y) {
    std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

orvane::shell::Window& island() {
    return *g_app->window("island");
}

std::shared_ptr<orvane::shell::Panel> island_panel() {
    return orvane::shell::floating_panels(*g_app)->find("island");
}

std::string invoke(const std::string& command, const std::string& args = "{}") {
    return run_js(island().view, "try { return await window.__ORVANE_INTERNALS__.invoke('" +
                                     command + "', " + args +
                                     "); } catch (e) { return 'error: ' + e; }");
}

// An ordinary application window that holds the keyboard focus, and notes
// the pointer presses it receives.
struct FocusedWindow {
    GtkWidget* widget = nullptr;
    // Times of the presses: a press may arrive twice when the window
    // manager replays it from its focus grab.
    std::set<guint32> presses;

    FocusedWindow() {
        widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(widget), "focused application");
        gtk_window_set_default_size(GTK_WINDOW(widget), 1000, 700);
        gtk_window_move(GTK_WINDOW(widget), 100, 100);
        gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(widget, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                             static_cast<FocusedWindow*>(data)->presses.insert(event->button.time);
                             return FALSE;
                         }),
                         this);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    }
    ~FocusedWindow() { gtk_widget_destroy(widget); }

    Window xid() const { return xid_of(widget); }
    bool holds_focus() const {
        return gtk_window_is_active(GTK_WINDOW(widget)) && focus_inside(xid()) &&
               active_window() == xid();
    }
};

// The island's own page places, shows and hides its window by itself; these
// tests drive the panel directly, so the view gets a page of our scheme that
// does nothing but paint the whole window (so that, without a compositor, the
// whole window is in the panel's shape), and whatever the real page had
// started is given time to end.
bool load_quiet_page() {
    if (!wait_loaded(island().view)) {
        return false;
    }
    webkit_web_view_load_html(island().view,
                              "<!doctype html><html><body style='background:#111'></body></html>",
                              "orvane-app://localhost/quiet.html");
    if (!wait_loaded(island().view)) {
        return false;
    }
    spin_until([] { return false; }, std::chrono::milliseconds(1000));
    return true;
}

class IslandPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool quiet = load_quiet_page();
        ASSERT_TRUE(quiet);
        island_panel()->hide();
        settle();
    }
    void TearDown() override {
        island_panel()->set_ignores_mouse_events(true);
        island_panel()->hide();
        settle();
    }

    // Shows the island the way the shell's window operation does, and waits
    // until the window manager has taken it in.
    void show_island_at(int x, int y) {
        gtk_window_move(GTK_WINDOW(island().widget), x, y);
        gtk_widget_show(island().widget);
        Window xid = xid_of(island().widget);
        ASSERT_TRUE(spin_until([xid] { return viewable(xid); }));
        ASSERT_TRUE(spin_until([xid, x, y] {
            return root_position(xid) == std::pair{x, y};
        })) << "at "
            << root_position(xid).first << "," << root_position(xid).second;
        settle();
    }
};

TEST_F(IslandPanel, IsRegisteredHiddenUndecoratedTransparentAndRefusesFocus) {
    auto panel = island_panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->widget(), island().widget);
    GtkWindow* window = GTK_WINDOW(island().widget);
    EXPECT_FALSE(gtk_widget_get_visible(island().widget));
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_FALSE(gtk_window_get_deletable(window));
    EXPECT_FALSE(gtk_window_get_accept_focus(window));
    EXPECT_FALSE(gtk_window_get_focus_on_map(window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(island().widget));
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(gtk_widget_get_visual(island().widget), rgba);
    GdkRGBA background;
    webkit_web_view_get_background_color(island().view, &background);
    EXPECT_EQ(background.alpha, 0.0);
}

TEST_F(IslandPanel, ShownItIsAboveStickyAndOutOfTaskbarAndPager) {
    FocusedWindow app;
    ASSERT_TRUE(spin_until([&] { return app.holds_focus(); }));
    show_island_at(300, 300);
    Window xid = xid_of(island().widget);
    EXPECT_TRUE(has_state(xid, "_NET_WM_STATE_ABOVE"));
    // On every workspace: the desktop "all", and the sticky state where the
    // window manager reports that state.
    auto desktop = property(xid, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(std::uint32_t(desktop[0]), 0xFFFFFFFFu);
    if (wm_supports("_NET_WM_STATE_STICKY")) {
        EXPECT_TRUE(has_state(xid, "_NET_WM_STATE_STICKY"));
    }
    EXPECT_TRUE(has_state(xid, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has_state(xid, "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_FALSE(has_state(xid, "_NET_WM_STATE_FOCUSED"));
    // Outside the window manager's stacking (so above full-screen windows),
    // hence without a frame, and above the application.
    EXPECT_TRUE(override_redirect(xid));
    EXPECT_EQ(toplevel_of(xid), xid);
    EXPECT_TRUE(stacked_above(xid, app.xid()));
    // The window manager is told not to give it the keyboard.
    XWMHints* hints = XGetWMHints(xdisplay(), xid_of(island().widget));
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);
}

TEST_F(IslandPanel, ShowingItLeavesTheKeyboardFocusWhereItWas) {
    FocusedWindow app;
    ASSERT_TRUE(spin_until([&] { return app.holds_focus(); }));
    show_island_at(300, 300);
    EXPECT_TRUE(app.holds_focus());
    EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(island().widget)));
    EXPECT_FALSE(focus_inside(xid_of(island().widget)));

    // Asking the toolkit to present it changes nothing either.
    gtk_window_present(GTK_WINDOW(island().widget));
    wm_round_trip(app.xid());
    settle();
    EXPECT_TRUE(app.holds_focus());
    EXPECT_NE(active_window(), xid_of(island().widget));
}

TEST_F(IslandPanel, ClicksPassThroughUntilThePageTakesTheMouse) {
    FocusedWindow app;
    ASSERT_TRUE(spin_until([&] { return app.holds_focus(); }));
    ASSERT_EQ(run_js(island().view, R"(
        window.__presses = 0;
        document.addEventListener('mousedown', () => { window.__presses += 1; }, true);
        return true;)"),
              "true");
    show_island_at(300, 300);

    // The island lies over the application window; the click reaches the window.
    click_at(300 + 320, 300 + 110);
    ASSERT_TRUE(spin_until([&] { return app.presses.size() == 1; }));
    wm_round_trip(app.xid());
    EXPECT_EQ(run_js(island().view, "return window.__presses"), "0");
    EXPECT_TRUE(app.holds_focus());

    // With the mouse taken, the page gets the click, and the focus still stays.
    island_panel()->set_ignores_mouse_events(false);
    settle();
    click_at(300 + 320, 300 + 110);
    ASSERT_TRUE(
        spin_until([&] { return run_js(island().view, "return window.__presses") == "1"; }));
    wm_round_trip(app.xid());
    settle();
    EXPECT_EQ(app.presses.size(), 1u);
    EXPECT_TRUE(app.holds_focus());
    EXPECT_FALSE(focus_inside(xid_of(island().widget)));
}

TEST_F(IslandPanel, StaysAboveAFocusedFullScreenWindow) {
    FocusedWindow app;
    ASSERT_TRUE(spin_until([&] { return app.holds_focus(); }));
    gtk_window_fullscreen(GTK_WINDOW(app.widget));
    ASSERT_TRUE(spin_until(
        [&] { return has_state(app.xid(), "_NET_WM_STATE_FULLSCREEN") && app.holds_focus(); }));
    show_island_at(300, 0);
    Window xid = xid_of(island().widget);
    EXPECT_TRUE(stacked_above(xid, app.xid()));
    // Focus moves and the window manager raises the full-screen window again:
    // the island stays on top, and the focus stays with the application.
    gtk_window_present(GTK_WINDOW(app.widget));
    wm_round_trip(app.xid());
    settle();
    EXPECT_TRUE(stacked_above(xid, app.xid()));
    EXPECT_TRUE(app.holds_focus());
}

// A page that paints one opaque bar on a transparent window.
void load_bar_page() {
    webkit_web_view_load_html(
        island().view,
        "<!doctype html><html><body style='margin:0;background:transparent'>"
        "<div style='position:absolute;left:100px;top:0;width:200px;height:36px;"
        "background:#111'></div></body></html>",
        "orvane-app://localhost/bar.html");
    ASSERT_TRUE(wait_loaded(island().view));
}

TEST_F(IslandPanel, WithoutACompositorItIsShapedToWhatThePagePaints) {
    const bool want_compositor = std::getenv("ORVANE_TEST_COMPOSITOR") != nullptr &&
                                 std::string(std::getenv("ORVANE_TEST_COMPOSITOR")) == "1";
    ASSERT_EQ(composited(), want_compositor);
    load_bar_page();
    show_island_at(300, 300);
    Window xid = xid_of(island().widget);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(island().widget), &width, &height);
    if (want_compositor) {
        // Transparent parts are really transparent: the window is whole.
        EXPECT_TRUE(spin_until([&] {
            return bounding_shape(xid) == std::vector<std::vector<int>>{{0, 0, width, height}};
        }));
    } else {
        // Nothing but the bar is drawn, so no black box around it.
        EXPECT_TRUE(spin_until([&] {
            return bounding_shape(xid) == std::vector<std::vector<int>>{{100, 0, 200, 36}};
        })) << bounding_shape(xid).size();
    }
    ASSERT_TRUE(load_quiet_page());
}

TEST_F(IslandPanel, PinningPutsTheTopEdgeTheOffsetBelowTheScreenTop) {
    show_island_at(300, 500);
    Window xid = xid_of(island().widget);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(island().widget), &width, &height);

    for (int offset : {24, 0}) {
        EXPECT_EQ(invoke("island_pin_to_screen_top", "{topOffset: " + std::to_string(offset) + "}"),
                  "null");
        EXPECT_TRUE(spin_until([&] {
            return root_position(xid) == std::pair{300, offset};
        })) << "offset "
            << offset;
    }
    int after_width = 0;
    int after_height = 0;
    gtk_window_get_size(GTK_WINDOW(island().widget), &after_width, &after_height);
    EXPECT_EQ(std::pair(after_width, after_height), std::pair(width, height));

    // A hidden island is moved all the same and stays hidden.
    island_panel()->hide();
    gtk_window_move(GTK_WINDOW(island().widget), 200, 600);
    EXPECT_EQ(invoke("island_pin_to_screen_top", "{topOffset: 10}"), "null");
    EXPECT_FALSE(gtk_widget_get_visible(island().widget));
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(island().widget), &x, &y);
    EXPECT_EQ(std::pair(x, y), std::pair(200, 10));
    gtk_widget_show(island().widget);
    EXPECT_TRUE(spin_until([&] { return root_position(xid) == std::pair{200, 10}; }));

    // A negative offset puts the top edge above the screen.
    island_panel()->hide();
    EXPECT_EQ(invoke("island_pin_to_screen_top", "{topOffset: -5}"), "null");
    gtk_window_get_position(GTK_WINDOW(island().widget), &x, &y);
    EXPECT_EQ(std::pair(x, y), std::pair(200, -5));

    EXPECT_EQ(invoke("island_pin_to_screen_top", "{}"),
              "\"error: invalid args `topOffset` for command `island_pin_to_screen_top`: command "
              "island_pin_to_screen_top missing required key topOffset\"");
}

TEST_F(IslandPanel, MetricsDescribeTheTestScreen) {
    Display* x = xdisplay();
    std::string text = invoke("island_metrics");
    Json metrics = Json::parse(text, nullptr, false);
    ASSERT_TRUE(metrics.is_array()) << text;
    ASSERT_EQ(metrics.size(), 1u) << text;
    EXPECT_EQ(metrics[0], (Json{{"name", "screen"},
                                {"isActive", false},
                                {"hasNotch", false},
                                {"notchWidth", 200.0},
                                {"menuBarHeight", 0.0},
                                {"isBuiltIn", false},
                                {"scaleFactor", 1.0},
                                {"frame",
                                 {{"x", 0},
                                  {"y", 0},
                                  {"width", DisplayWidth(x, DefaultScreen(x))},
                                  {"height", DisplayHeight(x, DefaultScreen(x))}}}}))
        << text;
}

TEST_F(IslandPanel, MenuBarHeightIsTheBandAboveTheWorkArea) {
    // A top panel reserves 30 pixels; the window manager shrinks the work area.
    GtkWidget* bar = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(bar), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(bar), 1920, 30);
    gtk_window_move(GTK_WINDOW(bar), 0, 0);
    gtk_widget_realize(bar);
    long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
    XChangeProperty(xdisplay(), xid_of(bar), atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(xdisplay(), xid_of(bar), atom("_NET_WM_STRUT"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
    gtk_widget_show(bar);
    auto work_area_top = [] {
        auto area = property(DefaultRootWindow(xdisplay()), "_NET_WORKAREA", XA_CARDINAL);
        return area.size() >= 4 ? long(area[1]) : -1L;
    };
    ASSERT_TRUE(spin_until([&] { return work_area_top() == 30; }));
    Json metrics = Json::parse(invoke("island_metrics"));
    ASSERT_EQ(metrics.size(), 1u) << metrics;
    EXPECT_EQ(metrics[0]["menuBarHeight"], 30.0);
    EXPECT_EQ(metrics[0]["frame"]["y"], 0);  // the frame is the whole monitor

    gtk_widget_destroy(bar);
    ASSERT_TRUE(spin_until([&] { return work_area_top() == 0; }));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* compositor = std::getenv("ORVANE_TEST_COMPOSITOR");
        compositor != nullptr && std::string(compositor) == "1") {
        // The compositing manager of the test desktop may still be starting.
        gtk_init(&argc, &argv);
        if (!spin_until([] { return composited(); }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "island_test: the compositing manager did not start\n");
            return 1;
        }
    }
    auto app = orvane::run::assemble().build(orvane::run::inner());
    g_app = app.get();
    return orvane::testing::run_tests_in_app(*app, argv);
}
