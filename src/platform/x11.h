// Small X11 helpers shared by the focused-application query and typing.
// Each user has its own connection, or the shared one below; nothing here
// touches GDK's.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace orvane::platform::x11 {

struct DisplayClose {
    void operator()(Display* display) const;
};
using Connection = std::unique_ptr<Display, DisplayClose>;

// A connection to $DISPLAY, or null when there is none.
Connection open();

// One connection kept open for the questions asked before every text is
// typed (which window is active, and whose it is), so that none of them pays
// for opening a connection. Used by one caller at a time; it selects no
// events, so nothing queues on it between uses.
class SharedConnection {
  public:
    // Calls `fn` with the connection (null when there is no display) and
    // returns what it returns. Opens the connection at the first use, and
    // again after a use that found none.
    template <class Fn>
    auto use(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (!display_) {
            display_ = open();
        }
        return fn(display_.get());
    }

  private:
    std::mutex mutex_;
    Connection display_;
};

// The program's shared connection.
SharedConnection& shared();

// The window named by the root's _NET_ACTIVE_WINDOW, if any.
std::optional<unsigned long> active_window(Display* display);
// The keyboard focus window, resolved to the window under the pointer when
// focus follows the pointer; nothing when no window has the focus.
std::optional<unsigned long> focus_window(Display* display);

std::optional<pid_t> window_pid(Display* display, unsigned long window);
// WM_CLASS as (instance, class); empty texts when absent.
std::pair<std::string, std::string> wm_class(Display* display, unsigned long window);
// _GTK_APPLICATION_ID, "" when absent.
std::string gtk_application_id(Display* display, unsigned long window);
// The window and its ancestors up to (not including) the root.
template <class Fn>
bool any_ancestor(Display* display, unsigned long window, Fn&& test);

// Whether the display offers XTEST (typing) and XInput 2 (listening).
bool has_input_extensions(Display* display);

// Parent of `window`, or 0 at the root.
unsigned long parent_of(Display* display, unsigned long window);

template <class Fn>
bool any_ancestor(Display* display, unsigned long window, Fn&& test) {
    for (int depth = 0; window != 0 && depth < 64; ++depth) {
        if (test(window)) {
            return true;
        }
        window = parent_of(display, window);
    }
    return false;
}

}  // namespace orvane::platform::x11
