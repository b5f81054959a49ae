// The global-shortcut service: key combinations ("Alt+D") grabbed on the X
// root window, so that they reach this program whatever application has the
// focus. Pages reach it as "plugin:global_shortcut|register", "|unregister",
// "|unregister_all" and "|is_registered"; a registered combination calls the
// page's handler with {shortcut, id, state: "Pressed" | "Released"}.
//
// Only keys that come from a keyboard count. Synthetic keys (XTest, this
// program's typing among them) never fire a shortcut: a grabbed press of one
// is handed on to the focused window. The source of every key is read from
// its XInput 2 raw event, so a synthetic release of a held key never ends
// the hold.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.h"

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
    std::optional<std::string> add(const std::string& text, const std::string& window,
                                   std::int64_t callback);
    std::optional<std::string> remove(const std::string& text);
    void remove_all();
    std::variant<bool, std::string> contains(const std::string& text) const;

    // Handles the key events that have arrived.
    void dispatch();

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
    void ungrab(const Registration& registration);
    // Handles one event; true when it let a frozen keyboard go on.
    bool handle(XEvent& event);
    void on_raw_key(int source, unsigned keycode, unsigned long time, bool pressed);
    void release_key(unsigned keycode);
    bool any_pressed() const;
    void before_synthetic_input();
    void after_synthetic_input();

    Deliver deliver_;
    Display* display_ = nullptr;
    unsigned watch_ = 0;
    std::vector<std::string> keycode_names_;
    unsigned alt_mask_ = 0;
    unsigned super_mask_ = 0;
    unsigned num_lock_mask_ = 0;
    int xi_opcode_ = 0;
    std::set<int> xtest_devices_;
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
    std::vector<Registration> registrations_;
    std::int64_t next_id_ = 1;
};

// Key strokes that this program synthesises itself, on the main thread. For
// the scope's life a held shortcut lets go of the keyboard, so that the
// strokes reach the focused window; at its end the strokes that hit a
// registered combination have been passed on to that window instead of
// firing the shortcut, and a shortcut still held takes the keyboard again.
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
