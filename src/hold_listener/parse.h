// The key-combination text the hold listener accepts ("Alt+D", "Fn",
// "Cmd+Shift"), its parsed form, and what the user holds at this moment.
// Plain data: nothing here touches the system.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::hold_listener {

// Declaration order is the order in which modifiers are held and shown.
enum class Modifier { Fn, Cmd, Ctrl, Alt, Shift };

std::string_view display_name(Modifier modifier);

using ModifierSet = std::set<Modifier>;

struct ShortcutSpec {
    ModifierSet modifiers;
    std::optional<std::string> key;  // the key token as written; none for modifiers only

    // The spec, or one of the parser's five messages ("empty token", ...).
    static std::variant<ShortcutSpec, std::string> parse(std::string_view text);

    friend bool operator==(const ShortcutSpec&, const ShortcutSpec&) = default;
};

// What is held now, as keyboard events report it.
struct InputState {
    std::optional<std::string> key;  // the latest pressed key that is still held
    ModifierSet modifiers;
    std::set<std::string> held;  // names of the held keys, byte-wise order

    // Bookkeeping for one key-down (pressed) or key-up of a named key.
    void set_key(std::string name, bool pressed);
    // The held combination in canonical form ("Cmd+Alt+D"); nothing when
    // nothing is held.
    std::optional<std::string> combo() const;
};

}  // namespace orvane::hold_listener
