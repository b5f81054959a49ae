// The shell services from real pages in real WebKit views on the test
// display: windows and their events, the main window's policy, the quit
// action, clipboard, store files, notifications, the opener and the grant.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "support/app_harness.h"
#include "support/text_io.h"
#include "support/webview.h"
#include "window/window.h"

// X11 headers last: their macros clash with ordinary names.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace fs = std::filesystem;

// A disk whose syncs fail while this is set, as a disk error makes them fail.
std::atomic<bool> g_fsync_fails{false};

// Linking this definition into the test program puts it ahead of the C library's, so calls to
// fsync made through the dynamic symbol land here. While g_fsync_fails is false they pass straight
// through; while it is true the caller gets -1 with errno EIO and nothing is synced. The flag is
// atomic because a file may be synced on a thread other than the one that sets it.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, the real one; calling fsync by name here
    // would recurse without end. The static makes the lookup happen once, and its initialization
    // is thread safe.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    if (g_fsync_fails.load()) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// Structural comparisons: key order is not part of what these tests check.
using Json = nlohmann::json;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

using orvane::testing::read_file;

// Borrowed from the smart pointer in main, which sets it before the tests run and destroys the app
// after them. The helpers below use it without a null check, so they work only while the tests
// run.
orvane::shell::App* g_app = nullptr;

// main writes this text to preferences.json before the app is built, and the MainWindow tests
// compare the file with it byte for byte. Even a rewrite with equal values but other spacing would
// fail them.
const char* kBootPreferences =
    "{\"behavior\": {\"hideDockIcon\": true, \"startInMenuBar\": true}, \"other\": 1}";

// Goes through the same data_dir call as main, which sets XDG_DATA_HOME first and then creates the
// directory, so both mean the same files.
fs::path data_file(const std::string& name) {
    return orvane::shell::data_dir("app.orvane.desktop") / name;
}

// The window is dereferenced unchecked: the label must name an existing window, here "main" or
// "island".
WebKitWebView* view_of(const char* label) {
    return g_app->window(label)->view;
}
GtkWidget* widget_of(const char* label) {
    return g_app->window(label)->widget;
}

// Calls a shell operation or command from the page; the result as JSON text,
// or "error: <text>" when it is rejected.
std::string call(const char* label, const std::string& cmd, const std::string& args = "{}") {
    // cmd is quoted as a JSON string, but args is pasted in as JavaScript source. That is why
    // callers can write {label: 'island'} with bare keys and single quotes, and why args must be a
    // valid expression. A rejection comes back as a JSON string, so its text starts with a quote:
    // "error: ...
    return run_js(view_of(label), "try { return await window.__ORVANE_INTERNALS__.invoke(" +
                                      orvane::shell::Json(cmd).dump() + ", " + args +
                                      "); } catch (e) { return 'error: ' + e; }");
}

// The same call, its result parsed (key order of objects does not survive
// the trip back from the page).
Json json_call(const char* label, const std::string& cmd, const std::string& args = "{}") {
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // fails the caller's comparison instead of throwing. An error answer parses as a string and so
    // differs from any expected object.
    return Json::parse(call(label, cmd, args), nullptr, false);
}

// Runs a program of the test environment (no shell) and waits for it.
bool run_tool(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which is taken by value and so stays alive and
    // writable until the spawn returns. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    gint status = 0;
    GError* error = nullptr;
    // Blocks until the program exits. What it causes in the windows arrives later as events, so
    // callers wait for that with spin_until.
    bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, nullptr, &status, &error);
    g_clear_error(&error);
    // Starting the program is not enough: the status check passes only for exit code 0. ok is
    // tested first because status means nothing when the spawn itself failed.
    return ok && g_spawn_check_wait_status(status, nullptr);
}

// Emits the activate signal on the running application, as a second launch of a single-instance
// program does. The tests use it to bring a hidden main window back.
void reopen() {
    g_application_activate(g_application_get_default());
}

// Pages count the events they receive, by name, in window.__events.
void listen(const char* label, const std::string& event) {
    // Call this once per page and event. A second call would empty the list but leave the first
    // handler registered, so each later event would be pushed twice. A failed ASSERT here returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ(
        run_js(view_of(label), R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__events = window.__events || {};
        window.__events[)" + orvane::shell::Json(event).dump() +
                                   R"(] = [];
        const handler = I.transformCallback(e => window.__events[e.event].push(e.payload));
        return await I.invoke('plugin:event|listen', { event: )" +
                                   orvane::shell::Json(event).dump() + R"(, handler }) > 0;)"),
        "true");
}
std::string received(const char* label, const std::string& event) {
    // Gives null when the page never listened for the event, [] when it listened and nothing came,
    // and otherwise the payloads in order of arrival. An event without a payload shows as [null].
    // Payloads with several keys should be parsed before comparing, since their key order is not
    // fixed.
    return run_js(view_of(label), "return (window.__events || {})[" +
                                      orvane::shell::Json(event).dump() + "] || null");
}

// Test observer of the session bus's notification service: records what the
// program asks it to show.
struct NotificationSink {
    // Guards shown, which the bus handler appends to and the notification test reads.
    std::mutex mutex;
    // Summary and body of each Notify call, in order of arrival.
    std::vector<std::pair<std::string, std::string>> shown;
    guint owner = 0;
    // Set once the bus has granted the name. A test must wait for it before it sends a
    // notification, or the request may find no service.
    bool owned = false;
} g_sink;

// Only starts the work: the object is exported and the name acquired in callbacks that run later
// from the main loop. The name is requested without flags, so if another service already holds it
// the request queues and owned stays false.
void own_notification_service() {
    static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
        <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/>
          <arg type="i" direction="in"/><arg type="u" direction="out"/></method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation"><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/></method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        </interface></node>)";
    // Static, like the table below, because the bus callbacks run after this function has
    // returned, and as plain C function pointers they cannot capture locals.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // One handler serves all four methods, and each branch answers the invocation once; a call
    // left unanswered would keep its sender waiting until it times out. The null entries are the
    // property getter and setter, as the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
            std::string name = method;
            if (name == "Notify") {
                const gchar *summary = nullptr, *body = nullptr;
                // Arguments 3 and 4, counted from zero, are the summary and the body in the
                // signature above. "&s" borrows the text from params, which is valid during this
                // call; emplace_back below copies it into strings.
                g_variant_get_child(params, 3, "&s", &summary);
                g_variant_get_child(params, 4, "&s", &body);
                std::lock_guard lock(g_sink.mutex);
                g_sink.shown.emplace_back(summary, body);
                // The reply must match the declared out argument, one unsigned 32-bit number,
                // hence the one-element tuple and the u suffix.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            } else if (name == "GetCapabilities") {
                const gchar* caps[] = {"body", nullptr};
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
            } else if (name == "GetServerInformation") {
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(ssss)", "sink", "test", "1", "1.2"));
            } else {
                // CloseNotification is what remains, and it has no out argument: a null value
                // sends an empty reply.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            }
        },
        nullptr,
        nullptr,
        {}};
    g_sink.owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, gpointer) {
            // GDBus calls this once the connection is there and before it requests the name, so a
            // client that sees the name finds the object already exported.
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, nullptr, nullptr,
                                              nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) { g_sink.owned = true; }, nullptr, nullptr,
        nullptr);
}

// Checks the state right after start, so it has to run before any test that shows the main window.
// It leaves the window visible and its taskbar entry back, which the next test takes as its
// starting point.
TEST(MainWindow, BootPreferencesHideTheWindowAndTheTaskbarEntryAndReopenShowsIt) {
    ASSERT_TRUE(wait_loaded(view_of("main")));
    ASSERT_TRUE(spin_until([] { return !gtk_widget_get_visible(widget_of("main")); }));
    GtkWindow* main = GTK_WINDOW(widget_of("main"));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(main));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(main));
    // The host never writes the preferences file.
    EXPECT_EQ(read_file(data_file("preferences.json")), kBootPreferences);

    reopen();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(widget_of("main")) != FALSE; }));
    // The taskbar entry comes back through the command, answered before it applies.
    EXPECT_EQ(call("main", "window_set_dock_icon_visible", "{visible: true}"), "null");
    EXPECT_TRUE(spin_until([&] { return !gtk_window_get_skip_taskbar_hint(main); }));
    EXPECT_FALSE(gtk_window_get_skip_pager_hint(main));
    // Asking for the state already in force is no error. A value of the wrong type is refused with
    // the name of the argument, the type found and the type expected.
    EXPECT_EQ(call("main", "window_set_dock_icon_visible", "{visible: true}"), "null");
    EXPECT_EQ(call("main", "window_set_dock_icon_visible", "{visible: 'no'}"),
              "\"error: invalid args `visible` for command `window_set_dock_icon_visible`: "
              "invalid type: string \\\"no\\\", expected a boolean\"");
    EXPECT_EQ(orvane::window::apply_taskbar_visibility(*g_app, true), std::nullopt);
}

TEST(MainWindow, BootPreferencesReadTheStoreThePagesUse) {
    // The id is kept as the JSON text of a number, so it can be pasted into later arguments as it
    // is. get_store on a store that is already open must answer the same id.
    std::string rid = call("main", "plugin:store|load", "{path: 'preferences.json'}");
    EXPECT_EQ(call("main", "plugin:store|get_store", "{path: 'preferences.json'}"), rid);
    // A value only in the open store, never saved, is what the host reads.
    EXPECT_EQ(call("main", "plugin:store|set",
                   "{rid: " + rid + ", key: 'behavior', value: {hideDockIcon: 'true'}}"),
              "null");
    // The open store now holds the string 'true' for hideDockIcon and no startInMenuBar, while the
    // file still has both as the boolean true. Reading the file would hide the window and its
    // taskbar entry. Both staying as they are shows that the open store was read and that a string
    // does not count as true.
    orvane::window::apply_boot_preferences(*g_app);
    // Nothing is expected to happen, so there is no condition to wait for. The predicate that is
    // always false lets events run for the full 200 ms, in which an unwanted hide would show.
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(widget_of("main"))));
    EXPECT_TRUE(gtk_widget_get_visible(widget_of("main")));
    EXPECT_EQ(read_file(data_file("preferences.json")), kBootPreferences);
}

TEST(Windows, OperationsOnTheIslandFromBothPages) {
    ASSERT_TRUE(wait_loaded(view_of("island")));
    EXPECT_EQ(call("main", "plugin:window|get_all_windows"), "[\"main\",\"island\"]");
    EXPECT_EQ(call("main", "plugin:window|title"), "\"Orvane\"");
    EXPECT_EQ(call("island", "plugin:window|title"), "\"Orvane Island\"");
    EXPECT_EQ(call("island", "plugin:window|is_visible"), "false");
    // A label picks the window to act on; without one the operation applies to the window of the
    // calling page, as the two title calls above show.
    EXPECT_EQ(call("main", "plugin:window|show", "{label: 'island'}"), "null");
    EXPECT_EQ(call("island", "plugin:window|is_visible"), "true");
    EXPECT_EQ(call("island", "plugin:window|is_focused"), "false");  // it never takes focus
    EXPECT_EQ(call("island", "plugin:window|is_decorated"), "false");
    EXPECT_EQ(call("island", "plugin:window|is_always_on_top"), "true");
    EXPECT_EQ(call("island", "plugin:window|is_resizable"), "false");
    EXPECT_EQ(call("island", "plugin:window|scale_factor"), "1");
    EXPECT_EQ(call("main", "plugin:window|set_position", "{label: 'island', x: 300, y: 40}"),
              "null");
    // The move is applied by the X server and window manager some time after the call has
    // answered, so the position is polled. The call after << runs only on failure, to report the
    // last position.
    EXPECT_TRUE(spin_until([] {
        return json_call("island", "plugin:window|outer_position") == Json{{"x", 300}, {"y", 40}};
    })) << call("island", "plugin:window|outer_position");
    // Inner and outer geometry agree because the island has no decorations; a decorated window
    // could differ by its frame.
    EXPECT_EQ(json_call("island", "plugin:window|inner_position"), (Json{{"x", 300}, {"y", 40}}));
    Json size = {{"width", 640}, {"height", 220}};
    EXPECT_EQ(json_call("main", "plugin:window|outer_size", "{label: 'island'}"), size);
    EXPECT_EQ(json_call("island", "plugin:window|inner_size"), size);
    EXPECT_EQ(call("main", "plugin:window|show", "{label: 'nowhere'}"),
              "\"error: window|show: window not found: nowhere\"");

    // The test display: one 1920 x 1080 screen at scale 1.
    Json screen = {{"name", "screen"},
                   {"position", {{"x", 0}, {"y", 0}}},
                   {"size", {{"width", 1920}, {"height", 1080}}},
                   {"scaleFactor", 1}};
    EXPECT_EQ(json_call("main", "plugin:window|available_monitors"), Json::array({screen}));
    EXPECT_EQ(json_call("main", "plugin:window|primary_monitor"), screen);
    EXPECT_EQ(json_call("island", "plugin:window|current_monitor"), screen);
    // The columns of a 1920 wide screen run from 0 to 1919, so x 1919 is the last point that still
    // belongs to it, while x -5000 lies on no monitor and gives null.
    EXPECT_EQ(json_call("main", "plugin:window|monitor_from_point", "{x: 1919, y: 10}"), screen);
    EXPECT_EQ(call("main", "plugin:window|monitor_from_point", "{x: -5000, y: 10}"), "null");

    // Moves the real pointer of the display, so the position read back comes from the X server and
    // not from a page event.
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", "321", "123"}));
    EXPECT_TRUE(spin_until([] {
        return json_call("main", "plugin:window|cursor_position") == Json{{"x", 321}, {"y", 123}};
    }));

    // Leaves the island hidden again; the next test that needs it on screen shows it itself.
    EXPECT_EQ(call("island", "plugin:window|hide"), "null");
    EXPECT_EQ(call("main", "plugin:window|is_visible", "{label: 'island'}"), "false");
}

// True when the window's bounding shape holds the point (x, y) of the window:
// without a compositor the island is shaped to what its page paints.
bool shape_holds(GtkWidget* widget, int x, int y) {
    // The widget must be realized, or it has no GDK window to ask. Callers wait until it is
    // mapped.
    GdkWindow* window = gtk_widget_get_window(widget);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
    int count = 0;
    int ordering = 0;
    // The server returns the shape as rectangles in window coordinates, in a list that Xlib
    // allocates and the caller must free. If the list is null the count stays 0, the loop does not
    // run and the answer is false.
    XRectangle* rects =
        XShapeGetRectangles(display, GDK_WINDOW_XID(window), ShapeBounding, &count, &ordering);
    bool holds = false;
    for (int i = 0; i < count; ++i) {
        // The right and bottom edges are exclusive: a rectangle at x 0 with width 100 holds 0 to
        // 99, so the point 100 is outside it.
        holds = holds || (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                          y < rects[i].y + rects[i].height);
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return holds;
}

// Every click lands on one fixed screen point that lies over both windows. The island sits 40
// pixels right of and below the main page's corner, and the click is at (100, 60) in the island,
// so it is at (140, 100) in the main page. Which page counts it depends only on whether the island
// lets the pointer through.
TEST(Windows, ClickThroughLetsThePointerReachTheWindowBelow) {
    // The island floats over the main window's page.
    std::string inner = call("main", "plugin:window|inner_position");
    auto at = Json::parse(inner);
    int x = at["x"].get<int>() + 40;
    int y = at["y"].get<int>() + 40;
    call("main", "plugin:window|set_position",
         "{label: 'island', x: " + std::to_string(x) + ", y: " + std::to_string(y) + "}");
    call("main", "plugin:window|show", "{label: 'island'}");
    // The click point is computed from x and y, so the island must really have arrived there
    // before the first click.
    ASSERT_TRUE(spin_until([&] {
        return json_call("island", "plugin:window|outer_position") == Json{{"x", x}, {"y", y}};
    }));
    // Counts start at 0 on both pages. The listener runs in the capture phase, so a page handler
    // that stops the event further down cannot hide a click from it.
    for (const char* label : {"main", "island"}) {
        run_js(view_of(label), R"(window.__clicks = 0;
            document.addEventListener('mousedown', () => window.__clicks++, true);
            return true;)");
    }
    // Sends input through the X server, which picks the window by stacking order and shape. An
    // event dispatched inside a page would bypass the very thing under test.
    auto click = [&] {
        return run_tool({"xdotool", "mousemove", std::to_string(x + 100), std::to_string(y + 60),
                         "click", "1"});
    };
    auto clicks = [](const char* label) {
        return run_js(view_of(label), "return window.__clicks");
    };

    ASSERT_TRUE(spin_until([] { return gtk_widget_get_mapped(widget_of("island")) != FALSE; }));
    // The island's page paints where the clicks land.
    run_js(view_of("island"), R"(document.documentElement.style.background = '#111';
        return true;)");
    // (100, 60) is the point the clicks use. Until the painted background has reached the window's
    // shape, a click there would fall through to the main window whatever the setting.
    ASSERT_TRUE(spin_until([] { return shape_holds(widget_of("island"), 100, 60); }));
    // The island panel starts click-through; the page takes the pointer back.
    EXPECT_EQ(call("island", "plugin:window|set_ignore_cursor_events", "{ignore: false}"), "null");
    ASSERT_TRUE(click());
    EXPECT_TRUE(spin_until([&] { return clicks("island") == "1"; })) << clicks("island");
    EXPECT_EQ(clicks("main"), "0");

    // The counts add up over the test: island 1 and main 0 so far, then island 1 and main 1 after
    // this click, then island 2 and main 1 after the last. Each step waits for the page that
    // should get the click before it checks that the other count stayed the same.
    EXPECT_EQ(call("island", "plugin:window|set_ignore_cursor_events", "{ignore: true}"), "null");
    ASSERT_TRUE(click());
    EXPECT_TRUE(spin_until([&] { return clicks("main") == "1"; })) << clicks("main");
    EXPECT_EQ(clicks("island"), "1");

    EXPECT_EQ(call("island", "plugin:window|set_ignore_cursor_events", "{ignore: false}"), "null");
    ASSERT_TRUE(click());
    EXPECT_TRUE(spin_until([&] { return clicks("island") == "2"; })) << clicks("island");
    EXPECT_EQ(clicks("main"), "1");
    // Undoes the painted background and hides the island, so that later tests do not find it lying
    // over the main page.
    run_js(view_of("island"), R"(document.documentElement.style.background = '';
        return true;)");
    call("island", "plugin:window|hide");
}

TEST(Windows, EventsReachTheIslandAndWindowEventsOnlyTheirOwnPage) {
    listen("island", "test:to-island");
    listen("main", "test:to-island");
    EXPECT_EQ(call("main", "plugin:event|emit_to",
                   "{target: 'island', event: 'test:to-island', payload: {n: 2}}"),
              "null");
    EXPECT_TRUE(spin_until([] { return received("island", "test:to-island") == "[{\"n\":2}]"; }));
    // Checked after the island has its copy. The main page listens for the same event, so an empty
    // list means it was not addressed, not that it was not listening.
    EXPECT_EQ(received("main", "test:to-island"), "[]");

    listen("main", "window:focus-changed");
    listen("island", "window:focus-changed");
    // Hidden, the main window loses focus; brought back, it gains it.
    call("main", "plugin:window|hide");
    ASSERT_TRUE(spin_until([] { return !gtk_widget_get_visible(widget_of("main")); }));
    call("island", "plugin:window|set_focus", "{label: 'main'}");
    // Only the last event counts, since hiding the window may have put a loss of focus before it.
    // The payload has two keys, so it is parsed and not compared as text.
    auto focused = [] {
        Json events = Json::parse(received("main", "window:focus-changed"));
        return !events.empty() && events.back() == Json{{"label", "main"}, {"focused", true}};
    };
    EXPECT_TRUE(spin_until(focused)) << received("main", "window:focus-changed");
    EXPECT_EQ(call("main", "plugin:window|is_focused"), "true");
    EXPECT_EQ(received("island", "window:focus-changed"), "[]");
}

// "Quit Orvane" (Ctrl+Q) only asks the pages, every one of them; the program
// runs on until the interface ends it.
TEST(AppMenu, QuitAsksThePagesAndEndsNothing) {
    listen("main", "app:quit-requested");
    listen("island", "app:quit-requested");
    GtkApplication* application = GTK_APPLICATION(g_application_get_default());
    // The list is null-terminated and belongs to the caller. With no accelerator set its first
    // entry is null, which EXPECT_STREQ reports as a mismatch. <Primary> is GTK's name for Ctrl on
    // this platform.
    gchar** accels = gtk_application_get_accels_for_action(application, "app.quit");
    ASSERT_NE(accels, nullptr);
    EXPECT_STREQ(accels[0], "<Primary>q");
    g_strfreev(accels);
    // The application's own action group knows the action without a prefix; "app." is needed only
    // where actions are named from outside the group, as for the accelerator above.
    g_action_group_activate_action(G_ACTION_GROUP(application), "quit", nullptr);
    // [null] means exactly one event, with a null payload, on each page.
    EXPECT_TRUE(spin_until([] {
        return received("main", "app:quit-requested") == "[null]" &&
               received("island", "app:quit-requested") == "[null]";
    }));
    EXPECT_NE(g_app->window("main"), nullptr);
}

// The two halves cannot change places. The first needs a main page without a listener for
// window:close-requested, and listeners added here are never removed; for the same reason no
// earlier test may listen for that event on the main page.
TEST(Windows, ClosingMainHidesItAndTheProgramRunsOnUntilReopen) {
    GtkWidget* main = widget_of("main");
    // No page listens: the shell hides the window itself.
    gtk_window_close(GTK_WINDOW(main));
    ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(main); }));
    EXPECT_EQ(g_app->window("main")->widget, main);                // never destroyed
    EXPECT_EQ(call("island", "plugin:app|version"), "\"0.9.0\"");  // still running
    reopen();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(main) != FALSE; }));

    // The page listens: it decides, here by hiding its window.
    listen("main", "window:close-requested");
    listen("island", "window:close-requested");
    // A second handler next to the recording one: that one keeps the payload for the check, this
    // one makes the page's decision by hiding its window.
    ASSERT_EQ(run_js(view_of("main"), R"(
        const I = window.__ORVANE_INTERNALS__;
        const handler = I.transformCallback(() => I.invoke('plugin:window|hide', {}));
        return await I.invoke('plugin:event|listen', { event: 'window:close-requested', handler }) > 0;)"),
              "true");
    gtk_window_close(GTK_WINDOW(main));
    EXPECT_TRUE(spin_until(
        [] { return received("main", "window:close-requested") == "[{\"label\":\"main\"}]"; }));
    EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(main); }));
    EXPECT_EQ(received("island", "window:close-requested"), "[]");
    reopen();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(main) != FALSE; }));
    EXPECT_EQ(call("main", "plugin:window|is_visible"), "true");
}

// The clipboard text goes in from one page and comes out in the other, with letters outside ASCII,
// so an encoding error on either way would change it.
TEST(Services, ClipboardOsAndNotifications) {
    EXPECT_EQ(call("island", "plugin:clipboard|write_text", "{text: 'héllo ✓ from the island'}"),
              "null");
    EXPECT_EQ(call("main", "plugin:clipboard|read_text"), "\"héllo ✓ from the island\"");

    // The expected machine and release are asked from the kernel at run time, which keeps the test
    // independent of the computer it runs on.
    struct utsname names {};
    uname(&names);
    EXPECT_EQ(call("main", "plugin:os|platform"), "\"linux\"");
    EXPECT_EQ(call("main", "plugin:os|os_type"), "\"linux\"");
    EXPECT_EQ(call("main", "plugin:os|family"), "\"unix\"");
    EXPECT_EQ(call("main", "plugin:os|arch"), "\"" + std::string(names.machine) + "\"");
    EXPECT_EQ(call("main", "plugin:os|version"), "\"" + std::string(names.release) + "\"");
    EXPECT_EQ(call("main", "plugin:os|exe_extension"), "\"\"");

    EXPECT_EQ(call("main", "plugin:notification|permission_state"), "\"granted\"");
    EXPECT_EQ(call("main", "plugin:notification|is_permission_granted"), "true");
    EXPECT_EQ(call("main", "plugin:notification|request_permission"), "\"granted\"");
    // The web view's own permission agrees, without a prompt.
    EXPECT_EQ(run_js(view_of("main"), "return Notification.permission"), "\"granted\"");
    EXPECT_EQ(run_js(view_of("main"), "return await Notification.requestPermission()"),
              "\"granted\"");

    ASSERT_TRUE(spin_until([] { return g_sink.owned; }));
    EXPECT_EQ(
        call("main", "plugin:notification|notify", "{title: 'Orvane', body: 'Dictation saved'}"),
        "null");
    // The list is read at once, without spin_until, so the check depends on notify answering only
    // after the service has handled the request. A size of 1 also means that no other test may
    // send a notification before this one.
    std::lock_guard lock(g_sink.mutex);
    ASSERT_EQ(g_sink.shown.size(), 1u);
    EXPECT_EQ(g_sink.shown[0], (std::pair<std::string, std::string>{"Orvane", "Dictation saved"}));
}

TEST(Services, PagesCaptureTheDesktopMicrophone) {
    // The page's own capture (the microphone check of the onboarding and the
    // settings) reads the desktop's microphone, named as the desktop names it.
    // The web view lets a page capture only while it is on screen.
    gtk_widget_show(widget_of("main"));
    ASSERT_TRUE(spin_until([] { return gtk_widget_get_mapped(widget_of("main")); }));
    ASSERT_TRUE(wait_loaded(view_of("main")));
    // The order in the script matters. live is read before stop, because a stopped track reports
    // "ended". The devices are listed after the capture was granted, because browsers leave labels
    // empty before that. The test environment must provide a microphone with exactly this name.
    EXPECT_EQ(run_js(view_of("main"), R"(
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const tracks = stream.getAudioTracks();
        const live = tracks.length === 1 && tracks[0].readyState === "live";
        tracks.forEach((t) => t.stop());
        const devices = await navigator.mediaDevices.enumerateDevices();
        const named = devices.some((d) => d.kind === "audioinput" && d.label === "Orvane Test Microphone");
        return live && named;)"),
              "true");
}

TEST(Services, StoreFilesRoundTripWithMode0600AndRefuseOtherNames) {
    fs::path file = data_file("dictation-outbox.json");
    std::string rid =
        call("main", "plugin:store|load", "{path: 'dictation-outbox.json', defaults: {items: []}}");
    // Only digits may come back: the id is pasted into the arguments below, and an error text
    // would fail here instead of in every later call.
    ASSERT_EQ(rid.find_first_not_of("0123456789"), std::string::npos) << rid;
    // Both pages share one store per file.
    EXPECT_EQ(call("island", "plugin:store|load", "{path: 'dictation-outbox.json'}"), rid);
    // Left without its closing brace on purpose: each call adds its own keys and the brace. With
    // id 3, r + ", key: 'items'}" becomes {rid: 3, key: 'items'}.
    std::string r = "{rid: " + rid;
    // get answers a pair, the value and whether the key exists, so a missing key can be told from
    // a stored null. items is present because load was given defaults.
    EXPECT_EQ(call("main", "plugin:store|get", r + ", key: 'items'}"), "[[],true]");
    EXPECT_EQ(call("main", "plugin:store|get", r + ", key: 'none'}"), "[null,false]");
    EXPECT_EQ(call("main", "plugin:store|set", r + ", key: 'items', value: [{id: 'a', n: 1}]}"),
              "null");
    EXPECT_EQ(call("island", "plugin:store|set", r + ", key: 'last', value: 'a'}"), "null");
    EXPECT_EQ(call("main", "plugin:store|has", r + ", key: 'last'}"), "true");
    EXPECT_EQ(call("main", "plugin:store|length", r + "}"), "2");
    EXPECT_EQ(call("main", "plugin:store|keys", r + "}"), "[\"items\",\"last\"]");
    // This store was opened without automatic saving, so the changes so far are in memory and the
    // file appears only with save.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(call("main", "plugin:store|save", r + "}"), "null");
    EXPECT_EQ(read_file(file),
              "{\n  \"items\": [\n    {\n      \"id\": \"a\",\n      \"n\": 1\n    }\n  ],\n"
              "  \"last\": \"a\"\n}\n");
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // delete answers whether the key was there, so the second call gives false. The deletion is
    // never saved, which is why reload brings 'last' back.
    EXPECT_EQ(call("main", "plugin:store|delete", r + ", key: 'last'}"), "true");
    EXPECT_EQ(call("main", "plugin:store|delete", r + ", key: 'last'}"), "false");
    EXPECT_EQ(call("main", "plugin:store|reload", r + "}"), "null");  // back to the file
    EXPECT_EQ(json_call("main", "plugin:store|entries", r + "}"),
              Json::parse(R"([["items", [{"id": "a", "n": 1}]], ["last", "a"]])"));
    // reset returns to the defaults given at load, {items: []}, so values is a list with one empty
    // list in it. clear drops the defaults' keys as well and leaves length 0.
    EXPECT_EQ(call("main", "plugin:store|reset", r + "}"), "null");
    EXPECT_EQ(call("main", "plugin:store|values", r + "}"), "[[]]");
    EXPECT_EQ(call("main", "plugin:store|clear", r + "}"), "null");
    EXPECT_EQ(call("main", "plugin:store|length", r + "}"), "0");

    // A store opened with automatic saving writes every change.
    std::string auto_rid =
        call("main", "plugin:store|load", "{path: 'meetings-pending-sync.json', autoSave: 100}");
    EXPECT_EQ(call("main", "plugin:store|set",
                   "{rid: " + auto_rid + ", key: 'm1', value: {state: 'pending'}}"),
              "null");
    // Read straight after the answer, with no wait: the change must be on file by then, although
    // the store was opened with autoSave: 100.
    EXPECT_EQ(read_file(data_file("meetings-pending-sync.json")),
              "{\n  \"m1\": {\n    \"state\": \"pending\"\n  }\n}\n");
    // Synced after the answer: on file when the call answers all the same.
    EXPECT_EQ(call("main", "plugin:store|set",
                   "{rid: " + auto_rid + ", key: 'm2', value: 2, sync: 'after'}"),
              "null");
    EXPECT_EQ(read_file(data_file("meetings-pending-sync.json")),
              "{\n  \"m1\": {\n    \"state\": \"pending\"\n  },\n  \"m2\": 2\n}\n");
    EXPECT_EQ(call("main", "plugin:store|set",
                   "{rid: " + auto_rid + ", key: 'm3', value: 3, sync: 'later'}"),
              "\"error: store|set: sync must be \\\"after\\\" when given\"");
    // The bad sync value is refused before anything changes, so the key is not in the store
    // either.
    EXPECT_EQ(call("main", "plugin:store|has", "{rid: " + auto_rid + ", key: 'm3'}"), "false");

    // Two different refusals: a plain name that is not on the list is answered with the allowed
    // names, while anything written as a path is refused as such, even if it ends in an allowed
    // name.
    struct Case {
        const char* args;
        const char* error;
    } refused[] = {
        {"{path: 'notes.json'}",
         "\"error: store|load: store path not allowed: \\\"notes.json\\\" (allowed: "
         "preferences.json, dictation-outbox.json, meetings-pending-sync.json)\""},
        {"{path: '../preferences.json'}",
         "\"error: store|load: store path not allowed: \\\"../preferences.json\\\" (paths are "
         "not accepted, only a store name)\""},
        {"{path: '/tmp/preferences.json'}",
         "\"error: store|load: store path not allowed: \\\"/tmp/preferences.json\\\" (paths are "
         "not accepted, only a store name)\""},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("main", "plugin:store|load", c.args), c.error);
    }
    EXPECT_FALSE(fs::exists(data_file("notes.json")));
    // Compares just the first 45 characters, up to "not allow", so the check does not depend on
    // how the rest of the message is worded.
    EXPECT_EQ(call("main", "plugin:store|get_store", "{path: 'x/../y'}").substr(0, 45),
              "\"error: store|get_store: store path not allow");
    EXPECT_EQ(call("main", "plugin:store|get", "{rid: 9999, key: 'a'}"),
              "\"error: store|get: store resource 9999 is not open\"");
}

// The page and the journal agree on a line whose sync failed: it is written (the next read
// has it), so the answer says written and not synced instead of refusing it.
TEST(Services, AJournalLineWhoseSyncFailsIsAnsweredAsWrittenAndNotSynced) {
    ASSERT_TRUE(wait_loaded(view_of("main")));
    std::string rid = call("main", "plugin:store|load", "{path: 'meetings-pending-sync.json'}");
    std::string r = "{rid: " + rid;
    EXPECT_EQ(json_call("main", "plugin:store|journal_append", r + ", line: {probe: 'synced'}}"),
              Json::parse(R"({"synced": true})"));
    // Set around a single call, which returns only when the page has its answer. It is cleared
    // before the first assertion, because a failed ASSERT leaves the test at once and would
    // otherwise keep every later sync failing.
    g_fsync_fails = true;
    Json answer =
        json_call("main", "plugin:store|journal_append", r + ", line: {probe: 'unsynced'}}");
    g_fsync_fails = false;
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    // The fallbacks are chosen so that a missing key fails the check: no "synced" gives true where
    // false is expected, and no "error" gives an empty text without "fsync". The assertion above
    // comes first because value() throws on anything but an object.
    EXPECT_EQ(answer.value("synced", true), false) << answer.dump();
    EXPECT_NE(answer.value("error", "").find("fsync"), std::string::npos) << answer.dump();
    Json lines = json_call("main", "plugin:store|journal_read", r + "}")["lines"];
    EXPECT_NE(std::find(lines.begin(), lines.end(), Json{{"probe", "unsynced"}}), lines.end())
        << lines.dump();
    EXPECT_EQ(call("main", "plugin:store|journal_clear", r + "}"), "null");
}

// Calls a page sends one after another without waiting are taken in the
// order sent, each whole before the next: a file write is on the disk when the
// next call runs. The typing is sent right behind the record's write and
// relies on it.
TEST(Services, CallsSentWithoutWaitingRunInTheirOrderEachWholeBeforeTheNext) {
    // All 120 calls, three in each of 40 rounds, are sent before any answer is awaited. In round 5
    // set stores 5, reload replaces memory with the file and get must give 5. Had reload run
    // before the write was finished, it would have brought back the 4 of the round before.
    const std::string seen = run_js(view_of("main"), R"(
        const I = window.__ORVANE_INTERNALS__;
        const rid = await I.invoke('plugin:store|load',
                                   { path: 'meetings-pending-sync.json', autoSave: true });
        const calls = [], read = [];
        for (let i = 0; i < 40; i++) {
            // Reloading reads the file: it holds the value only once the write is done.
            calls.push(I.invoke('plugin:store|set', { rid, key: 'order', value: i }));
            calls.push(I.invoke('plugin:store|reload', { rid }));
            calls.push(I.invoke('plugin:store|get', { rid, key: 'order' })
                           .then(([value]) => read.push(value)));
        }
        await Promise.all(calls);
        await I.invoke('plugin:store|delete', { rid, key: 'order' });
        return read.join(',');)");
    std::string expected;
    // Builds 0,1,2 and so on up to 39, with no comma before the first number.
    for (int i = 0; i < 40; ++i) {
        expected += (i == 0 ? "" : ",") + std::to_string(i);
    }
    EXPECT_EQ(seen, "\"" + expected + "\"");
}

TEST(Services, OpenerRefusesEverythingButWebAndMailAddresses) {
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
         "\"error: url not allowed: x-apple.systempreferences:\""},
        {"http://example.com/",
         "\"error: url not allowed: plain http to example.com (only "
         "https, or http to loopback)\""},
        {"file:///etc/passwd", "\"error: url not allowed: file:\""},
        {"javascript:alert(1)", "\"error: url not allowed: javascript:\""},
    };
    // The address is quoted as JSON before it goes into the script. The refusal names only the
    // scheme, or for plain http the host, and not the whole address.
    for (const auto& c : cases) {
        EXPECT_EQ(call("main", "plugin:opener|open_url",
                       "{url: " + orvane::shell::Json(c.url).dump() + "}"),
                  c.error);
    }
}

// main takes window|toggle_maximize out of the grant before the app is built; the other two are
// refused by the grant as it comes. Each message names the operation and the window that asked.
TEST(Services, TheGrantRefusesWhatItDoesNotList) {
    // Implemented, but left out of this run's grant.
    EXPECT_EQ(call("main", "plugin:window|toggle_maximize"),
              "\"error: window|toggle_maximize not allowed on window main\"");
    EXPECT_EQ(call("island", "plugin:window|set_size", "{width: 1}"),
              "\"error: window|set_size not allowed on window island\"");
    EXPECT_EQ(call("island", "plugin:fs|read_text_file", "{path: '/etc/passwd'}"),
              "\"error: fs|read_text_file not allowed on window island\"");
}

}  // namespace

// The order of the steps matters. XDG_DATA_HOME is set before anything asks for the data
// directory, because GLib keeps the first answer it computes, and the preferences are written
// before the app is built, because the first test expects them to have been applied at start.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A data directory of this run's own, whose preferences ask to start hidden.
    char home[] = "/tmp/orvane-services-XXXXXX";
    // mkdtemp replaces the six X in place, so home has to be a writable array and holds the real
    // path afterwards. Without a directory of its own the run ends here with exit code 1, before
    // any test.
    if (mkdtemp(home) == nullptr) {
        return 1;
    }
    setenv("XDG_DATA_HOME", home, 1);
    fs::path data = orvane::shell::data_dir("app.orvane.desktop");
    fs::create_directories(data);
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the app is built.
    std::ofstream(data / "preferences.json", std::ios::binary) << kBootPreferences;

    auto config = orvane::run::inner();
    config.grant.operations.erase("window|toggle_maximize");
    auto app = orvane::run::assemble().build(std::move(config));
    g_app = app.get();
    // Asked for before the tests start; the name is granted only once the main loop runs, which is
    // why the notification test waits for owned.
    own_notification_service();
    int result = orvane::testing::run_tests_in_app(*app, argv);
    // The app goes first, so that nothing it still does while closing finds its data directory
    // gone. From here on g_app points to a destroyed object.
    app.reset();
    fs::remove_all(home);
    return result;
}
