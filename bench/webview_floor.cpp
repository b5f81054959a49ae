// The smallest program of the same kind as ours: a GTK 3 window showing one
// WebKitGTK 4.1 view with a small hello page. The dictation benchmark runs it
// beside the program and prints the program's figures as ratios to it.
//
//   webview_floor [--views N] [--related]
//
// --views 2 opens a second window with a second view; --related makes that
// view share the first one's web process. Prints "loaded MS EPOCH" once every view
// has finished loading, MS counted from the process start (after the dynamic
// loader), and EPOCH the same moment in milliseconds since 1970, so that a
// caller counts from its spawn; then runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();
int pending = 0;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Hello</title></head>"
    "<body style=\"font-family:sans-serif\"><h1>Hello</h1><p id=\"t\"></p>"
    "<script>document.getElementById('t').textContent = new Date().toISOString();</script>"
    "</body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || --pending > 0) {
        return;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
    double epoch = std::chrono::duration<double, std::milli>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    std::printf("loaded %.1f %.1f\n", ms, epoch);
    std::fflush(stdout);
}

WebKitWebView* open_view(WebKitWebView* related) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    WebKitWebView* view = related != nullptr
                              ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related))
                              : WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    ++pending;
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(window);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int views = 1;
    bool related = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc) {
            views = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--related") == 0) {
            related = true;
        } else {
            std::fprintf(stderr, "usage: webview_floor [--views N] [--related]\n");
            return 2;
        }
    }
    WebKitWebView* first = open_view(nullptr);
    for (int i = 1; i < views; ++i) {
        open_view(related ? first : nullptr);
    }
    gtk_main();
    return 0;
}
