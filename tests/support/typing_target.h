// A GTK window of another process to type into, on the test display, and
// its driver. The target is the calling executable itself, started with
// "--target INSTANCE CLASS": its main() hands such a call to run_target().
// The target reads commands on standard input and answers JSON lines:
//   focus text|plain|password, clear, get, block MS (stops answering for MS),
//   kill-on-change PID (SIGKILLs PID at the next change of the text or an entry,
//   from the handler of that change: right after the first key has landed),
//   ignore-paste (the paste shortcut is handled without reading the clipboard,
//   as where Ctrl+V means something else), stop-at-clipboard-change (the
//   process stops itself, SIGSTOP, when the clipboard next changes hands: before
//   it handles a paste shortcut sent right after).
#pragma once

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/x11.h"
#include "support/webview.h"

namespace orvane::testing {

struct Target {
    // CLOCK_MONOTONIC microseconds of the latest change to any field.
    gint64 changed_us = 0;
    GtkWidget* window = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* plain = nullptr;
    GtkWidget* password = nullptr;
    pid_t kill_on_change = 0;
};

// Whether the session has an accessibility bus, without which no field can be
// told to be a password field.
inline bool accessibility_bus_present() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(session);
    gboolean has = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    return has != FALSE;
}

inline std::string text_of(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

inline void answer(const nlohmann::json& reply) {
    std::string line = reply.dump() + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

inline gboolean on_command(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* t = static_cast<Target*>(data);
    char* raw = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string line(raw, length);
    g_free(raw);
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    if (line.starts_with("focus ")) {
        std::string name = line.substr(6);
        GtkWidget* widget = name == "plain" ? t->plain : name == "password" ? t->password : t->text;
        GdkWindow* gdk = gtk_widget_get_window(t->window);
        gtk_window_present_with_time(GTK_WINDOW(t->window), gdk_x11_get_server_time(gdk));
        gtk_widget_grab_focus(widget);
        answer({{"ok", true}});
    } else if (line.starts_with("block ")) {
        // Answers, then stops answering anything for a while, as a busy
        // application does.
        answer({{"ok", true}});
        static guint busy_ms = 0;
        busy_ms = static_cast<guint>(std::stoul(line.substr(6)));
        g_idle_add(
            [](gpointer) -> gboolean {
                g_usleep(static_cast<gulong>(busy_ms) * 1000);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else if (line.starts_with("kill-on-change ")) {
        t->kill_on_change = static_cast<pid_t>(std::stol(line.substr(15)));
        answer({{"ok", true}});
    } else if (line == "ignore-paste") {
        auto ignore = +[](GtkWidget* widget, gpointer) {
            g_signal_stop_emission_by_name(widget, "paste-clipboard");
        };
        for (GtkWidget* widget : {t->text, t->plain, t->password}) {
            g_signal_connect(widget, "paste-clipboard", G_CALLBACK(ignore), nullptr);
        }
        answer({{"ok", true}});
    } else if (line == "stop-at-clipboard-change") {
        static gulong handler = 0;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        handler = g_signal_connect(clipboard, "owner-change",
                                   G_CALLBACK(+[](GtkClipboard* changed, GdkEvent*, gpointer) {
                                       g_signal_handler_disconnect(changed, handler);
                                       kill(getpid(), SIGSTOP);
                                   }),
                                   nullptr);
        answer({{"ok", true}});
    } else if (line == "clear") {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(t->text)), "", 0);
        gtk_entry_set_text(GTK_ENTRY(t->plain), "");
        gtk_entry_set_text(GTK_ENTRY(t->password), "");
        answer({{"ok", true}});
    } else if (line == "get") {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(t->window));
        answer({{"text", text_of(t->text)},
                {"plain", gtk_entry_get_text(GTK_ENTRY(t->plain))},
                {"password", gtk_entry_get_text(GTK_ENTRY(t->password))},
                {"changed_us", t->changed_us},
                {"active", gtk_window_is_active(GTK_WINDOW(t->window)) != FALSE},
                {"focus", focus == t->plain      ? "plain"
                          : focus == t->password ? "password"
                          : focus == t->text     ? "text"
                                                 : ""}});
    }
    return G_SOURCE_CONTINUE;
}

inline int run_target(const char* instance, const char* wm_class) {
    g_set_prgname(instance);
    gtk_init(nullptr, nullptr);
    gdk_set_program_class(wm_class);  // after gtk_init, which sets its own
    Target t;
    t.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(t.window), "Typing target");
    gtk_window_set_default_size(GTK_WINDOW(t.window), 600, 400);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    t.text = gtk_text_view_new();
    gtk_widget_set_vexpand(t.text, TRUE);
    t.plain = gtk_entry_new();
    t.password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(t.password), FALSE);
    gtk_box_pack_start(GTK_BOX(box), t.text, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), t.plain, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), t.password, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(t.window), box);
    g_signal_connect(t.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    auto stamp = +[](gpointer, gpointer data) {
        auto* target = static_cast<Target*>(data);
        target->changed_us = g_get_monotonic_time();
        if (target->kill_on_change > 0) {
            kill(target->kill_on_change, SIGKILL);
            target->kill_on_change = 0;
        }
    };
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(t.text)), "changed", G_CALLBACK(stamp),
                     &t);
    g_signal_connect(t.plain, "changed", G_CALLBACK(stamp), &t);
    g_signal_connect(t.password, "changed", G_CALLBACK(stamp), &t);
    gtk_widget_show_all(t.window);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, &t);
    answer({{"ready", gdk_x11_window_get_xid(gtk_widget_get_window(t.window))}});
    gtk_main();
    g_io_channel_unref(in);
    return 0;
}

// A target window in a child process, spoken to over its stdin and stdout.
class TargetProcess {
  public:
    TargetProcess(const char* instance, const char* wm_class) {
        GError* error = nullptr;
        std::string self = std::filesystem::canonical("/proc/self/exe").string();
        const char* argv[] = {self.c_str(), "--target", instance, wm_class, nullptr};
        process_ = g_subprocess_newv(argv,
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                     &error);
        if (process_ == nullptr) {
            std::fprintf(stderr, "cannot start the target window: %s\n", error->message);
            g_error_free(error);
            return;
        }
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        xid = read().value("ready", 0ul);
    }
    ~TargetProcess() {
        if (process_ != nullptr) {
            g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(out_);
            g_object_unref(process_);
        }
    }

    nlohmann::json ask(const std::string& command) {
        std::string line = command + "\n";
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), line.data(), line.size(),
                                  nullptr, nullptr, nullptr);
        return read();
    }

    pid_t pid() const { return std::stoi(g_subprocess_get_identifier(process_)); }

    // Focuses one of the target's fields and waits until X and the window
    // manager agree.
    bool focus(const std::string& field) {
        ask("focus " + field);
        auto asked = std::chrono::steady_clock::now();
        return spin_until([&] {
            // A busy window manager may pass over a request: ask again now and then.
            if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(500)) {
                ask("focus " + field);
                asked = std::chrono::steady_clock::now();
            }
            nlohmann::json state = ask("get");
            auto display = orvane::platform::x11::open();
            auto focused = orvane::platform::x11::focus_window(display.get());
            auto active = orvane::platform::x11::active_window(display.get());
            return state["active"] == true && state["focus"] == field && focused && active == xid &&
                   orvane::platform::x11::any_ancestor(display.get(), *focused,
                                                       [&](unsigned long w) { return w == xid; });
        });
    }

    // Waits until the text view holds `expected` (or gives up), then returns
    // what it holds.
    std::string wait_text(const std::string& field, const std::string& expected) {
        using namespace std::chrono_literals;
        std::string now;
        spin_until(
            [&] {
                now = ask("get")[field].get<std::string>();
                return now == expected;
            },
            20s);
        return now;
    }

    unsigned long xid = 0;

  private:
    nlohmann::json read() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line_utf8(out_, &length, nullptr, nullptr);
        if (line == nullptr) {
            return nlohmann::json::object();
        }
        nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
        g_free(line);
        return reply;
    }

    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

// Runs a command body on another thread, as the pool would, while a main
// loop runs on this thread for its main-thread hop.
template <class Fn>
auto off_main(Fn fn) {
    using Result = decltype(fn());
    struct Run {
        Fn fn;
        std::future<Result> future;
        GMainLoop* loop;
    } run{std::move(fn), {}, g_main_loop_new(nullptr, FALSE)};
    // Started from inside the loop, so that the loop is running when it hops.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* run = static_cast<Run*>(data);
            run->future = std::async(std::launch::async, run->fn);
            return G_SOURCE_REMOVE;
        },
        &run);
    guint poll = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* run = static_cast<Run*>(data);
            if (run->future.valid() &&
                run->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                g_main_loop_quit(run->loop);
            }
            return G_SOURCE_CONTINUE;
        },
        &run);
    g_main_loop_run(run.loop);
    g_source_remove(poll);
    g_main_loop_unref(run.loop);
    return run.future.get();
}

}  // namespace orvane::testing
