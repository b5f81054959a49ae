// Keys by position on X11. The program names the 58 keys it knows after where
// they sit on the keyboard (the XKB key names of the evdev keycodes), never
// after what the active layout prints on them, so "D" is the key to the right
// of "S" whether the layout is QWERTY, AZERTY or Dvorak.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

typedef struct _XDisplay Display;

namespace orvane::shell::x11 {

// The XKB key name of a key token ("D" -> "AC03", "F1" -> "FK01"); nothing for
// a token that is not one of the 58 known keys.
std::optional<std::string_view> position_of_key(std::string_view key);

// The key token for an XKB key name ("AC03" -> "D"); nothing for other keys.
std::optional<std::string_view> key_at_position(std::string_view xkb_name);

// The XKB key name of every keycode of the display's core keyboard, indexed by
// keycode (256 entries; empty where a keycode has no name). Empty when the
// display has no usable XKB.
std::vector<std::string> keycode_names(Display* display);

// The keycode whose XKB key name is `xkb_name` in `names`; 0 when none.
unsigned keycode_at(const std::vector<std::string>& names, std::string_view xkb_name);

// What a key does as a modifier, read from the symbol the current keyboard
// map gives it (so Caps Lock remapped to Control is a Control key).
enum class ModifierRole { Shift, Ctrl, Alt, Super };

// The modifier role of every keycode of the core keyboard, indexed by keycode
// (256 entries; nothing for keys that are not modifiers).
std::vector<std::optional<ModifierRole>> modifier_roles(Display* display);

// The XInput 2 ids of the devices through which XTest requests arrive: every
// synthetic key or button event of any client, this program's own typing
// included, comes from one of them. Needs XInput 2 on `display`.
std::set<int> xtest_devices(Display* display);

}  // namespace orvane::shell::x11
