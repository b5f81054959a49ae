// The global-shortcut service: key combinations ("Alt+D") grabbed on the X
// root window, so that they reach this program whatever application has the
// focus. Pages reach it as "plugin:global_shortcut|register", "|unregister",
// "|unregister_all" and "|is_registered"; a registered combination calls the
// page's handler with {shortcut, id, state: "Pressed" | "Released"}.
//
// This program's own typing never fires a shortcut: the combinations are let
// go of while it sends its keys, so they reach the focused window. The grabs
// are asynchronous, so the keyboard never waits for this process (which may
// be stopped, in a debugger or swapped out). Other programs' synthetic
// keys (software KVMs, VNC servers, on-screen keyboards) are the user's and
// fire like real ones. Every key is read from its XInput 2 raw event and
// matched against the keys we sent (SentKeyLog), so a release of our own
// never ends a hold.
//
// The X connection is served by a thread of its own ("global-shortcuts"), so
// that a press is reported without waiting for the main loop. Page callbacks
// are posted to the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "shell/sent_keys.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace orvane::shell {

// A combination as the service reads it: modifiers and exactly one key.
struct GlobalCombo {
    enum : unsigned { Shift = 1, Ctrl = 2, Alt = 4, Super = 8 };
    unsigned modifiers = 0;
    std::string key;  // one of the 58 known key names

    friend bool operator==(const GlobalCombo&, const GlobalCombo&) = default;
};

// The combination, or the reason it is refused.
std::variant<GlobalCombo, std::string> parse_global_combo(std::string_view text);

class GlobalShortcuts {
  public:
    // Calls the page callback `callback` of `window` with `payload`.
    using Deliver =
        std::function<void(const std::string& window, std::int64_t callback, const Json& payload)>;

    explicit GlobalShortcuts(Deliver deliver);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Main thread only. Each answers nothing on success or the error text.
    // None waits for the main loop.
    std::optional<std::string> add(const std::string& text, const std::string& window,
                                   std::int64_t callback);
    std::optional<std::string> remove(const std::string& text);
    void remove_all();
    std::variant<bool, std::string> contains(const std::string& text) const;

  private:
    friend class SyntheticInputScope;
    struct Registration {
        GlobalCombo combo;
        std::string text;  // as the page registered it
        std::int64_t id;
        std::string window;
        std::int64_t callback;
        unsigned keycode;
        unsigned mask;
        bool pressed = false;
    };

    std::optional<std::string> connect();
    void grab(const Registration& registration);
    void ungrab(const Registration& registration);
    // The thread that reads the connection.
    void read_events();
    // Handles the key events that have arrived. With the lock held.
    void dispatch();
    // Drops the calls from `first` on of shortcuts pressed and let go of
    // within them. With the lock held.
    void drop_ended_presses(std::size_t first);
    // Handles one event. With the lock held.
    void handle(XEvent& event);
    // Posts the page callbacks that handling gave. With the lock held.
    void deliver_pending();
    // Lets the reader look again at what Xlib may have queued meanwhile.
    void wake_reader();
    void on_raw_key(int source, unsigned keycode, unsigned long time, bool pressed);
    void release_key(unsigned keycode);
    bool any_pressed() const;
    void before_synthetic_input();
    void after_synthetic_input();

    Deliver deliver_;
    // Main thread: whether the service still lives when a posted callback runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Guards everything below; the reader and the main thread take turns
    // on the connection.
    mutable std::mutex mutex_;
    std::thread reader_;
    int wake_fd_ = -1;
    bool stopping_ = false;
    struct Call {
        std::string window;
        std::int64_t callback;
        Json payload;
    };
    std::vector<Call> pending_calls_;
    Display* display_ = nullptr;
    std::vector<std::string> keycode_names_;
    unsigned alt_mask_ = 0;
    unsigned super_mask_ = 0;
    unsigned num_lock_mask_ = 0;
    int xi_opcode_ = 0;
    std::set<int> xtest_devices_;
    SentKeyLog::Reader sent_;
    // The latest raw presses, to tell where a grabbed press came from: the
    // raw event and the key event of one press carry the same time.
    struct RawPress {
        unsigned keycode;
        unsigned long time;
        bool synthetic;
    };
    std::deque<RawPress> raw_presses_;
    // The keyboard is grabbed for a held shortcut.
    bool holding_keyboard_ = false;
    // The continues after a stop that dispatch() has seen (shell/stops.h).
    std::uint64_t continues_ = 0;
    std::vector<Registration> registrations_;
    std::int64_t next_id_ = 1;
};

// Key strokes that this program synthesises itself, on the main thread. For
// the scope's life the combinations are not grabbed and a held shortcut lets
// go of the keyboard, so that the strokes reach the focused window instead of
// firing a shortcut; at its end the combinations are grabbed again. A
// shortcut still held does not take the keyboard again: its release is read
// from the raw key events.
class SyntheticInputScope {
  public:
    SyntheticInputScope();
    ~SyntheticInputScope();
    SyntheticInputScope(const SyntheticInputScope&) = delete;
    SyntheticInputScope& operator=(const SyntheticInputScope&) = delete;
};

// Installs the four "global_shortcut|…" operations.
void install_global_shortcuts(App& app);

}  // namespace orvane::shell
