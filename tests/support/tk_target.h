// A Tk window of another process (wish) with one entry field, on the test
// display. Tk announces no _NET_WM_PING, so it stands for the windows that
// cannot say when they have read their key events (xterm is another).
// The script reads commands on standard input: "focus", "get" (answers the
// entry's text on one line), "clear".
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/x11.h"
#include "support/webview.h"

namespace orvane::testing {

// Runs a small Tcl script in a separate wish process and drives it over pipes: each command goes
// out as one line and its answer is read back as one line. The constructor writes the script,
// starts wish and takes the window id from the first line it prints, so later reads stay in step
// with the commands. Focus and text checks poll through that exchange, while X itself is asked
// where the focus lies. The destructor ends wish by closing its input.
class TkTarget {
  public:
    TkTarget() {
        static const char* script = R"TCL(
fconfigure stdin -encoding utf-8 -buffering line
fconfigure stdout -encoding utf-8 -buffering line
wm title . "Tk target"
entry .e -width 80
pack .e
update
puts [expr {[wm frame .]}]
fileevent stdin readable {
    if {[gets stdin line] < 0} { exit }
    switch -- $line {
        focus { wm deiconify .; raise .; focus -force .e; puts ok }
        get { puts [.e get] }
        clear { .e delete 0 end; puts ok }
    }
}
)TCL";
        script_ = std::filesystem::path(g_get_tmp_dir()) /
                  ("orvane-tk-target-" + std::to_string(getpid()) + ".tcl");
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before wish opens it.
        std::ofstream(script_) << script;
        std::string path = script_.string();
        const char* argv[] = {"wish", path.c_str(), "-name", "orvane-tk-target", nullptr};
        GError* error = nullptr;
        process_ = g_subprocess_newv(argv,
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                     &error);
        if (process_ == nullptr) {
            g_error_free(error);
            return;
        }
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        // Base 0 lets the prefix choose the number base: "0x1a" gives 26.
        xid = std::stoul(read(), nullptr, 0);
    }
    ~TkTarget() {
        if (process_ != nullptr) {
            // End of input makes the script's `gets` return -1 and exit; without it the wait below
            // would not end.
            g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(out_);
            g_object_unref(process_);
        }
        std::filesystem::remove(script_);
    }
    TkTarget(const TkTarget&) = delete;
    TkTarget& operator=(const TkTarget&) = delete;

    pid_t pid() const { return std::stoi(g_subprocess_get_identifier(process_)); }

    // The command must be one the script answers: for an unknown word it prints nothing, and the
    // read would block.
    std::string ask(const std::string& command) {
        write(command + "\n");
        return read();
    }

    bool focus() {
        return spin_until([&] {
            ask("focus");
            auto display = platform::x11::open();
            auto focused = platform::x11::focus_window(display.get());
            // The focus may be on a window inside the one `xid` names, so its ancestors are
            // compared too.
            return focused &&
                   platform::x11::any_ancestor(display.get(), *focused,
                                               [&](unsigned long w) { return w == xid; });
        });
    }

    // Whether the toplevel lists _NET_WM_PING among its protocols.
    bool answers_ping() {
        auto display = platform::x11::open();
        Atom ping = XInternAtom(display.get(), "_NET_WM_PING", False);
        bool found = false;
        // Starts at `xid` and goes through its ancestors, since the protocols may be listed on
        // another window than the one named.
        platform::x11::any_ancestor(display.get(), xid, [&](unsigned long window) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(display.get(), window, &protocols, &count) != 0) {
                for (int i = 0; i < count; ++i) {
                    found = found || protocols[i] == ping;
                }
                XFree(protocols);
            }
            return found;
        });
        return found;
    }

    // Returns the last answer even after 20 seconds without a match, so a failed comparison shows
    // the actual text.
    std::string wait_text(const std::string& expected) {
        std::string now;
        spin_until(
            [&] {
                now = ask("get");
                return now == expected;
            },
            std::chrono::seconds(20));
        return now;
    }

    unsigned long xid = 0;

  private:
    void write(const std::string& text) {
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(),
                                  nullptr, nullptr, nullptr);
    }
    // End of stream or a read error gives an empty string, just as an empty entry does.
    std::string read() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line_utf8(out_, &length, nullptr, nullptr);
        std::string out = line != nullptr ? line : "";
        g_free(line);
        return out;
    }

    std::filesystem::path script_;
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

}  // namespace orvane::testing
