#include "shell/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <utility>

namespace orvane::shell::x11 {
namespace {

struct KeyPosition {
    std::string_view key;
    std::string_view xkb;
};

constexpr std::array<KeyPosition, 58> kKeys{{
    {"A", "AC01"},      {"S", "AC02"},      {"D", "AC03"},     {"F", "AC04"},
    {"G", "AC05"},      {"H", "AC06"},      {"J", "AC07"},     {"K", "AC08"},
    {"L", "AC09"},      {"Q", "AD01"},      {"W", "AD02"},     {"E", "AD03"},
    {"R", "AD04"},      {"T", "AD05"},      {"Y", "AD06"},     {"U", "AD07"},
    {"I", "AD08"},      {"O", "AD09"},      {"P", "AD10"},     {"Z", "AB01"},
    {"X", "AB02"},      {"C", "AB03"},      {"V", "AB04"},     {"B", "AB05"},
    {"N", "AB06"},      {"M", "AB07"},      {"1", "AE01"},     {"2", "AE02"},
    {"3", "AE03"},      {"4", "AE04"},      {"5", "AE05"},     {"6", "AE06"},
    {"7", "AE07"},      {"8", "AE08"},      {"9", "AE09"},     {"0", "AE10"},
    {"Return", "RTRN"}, {"Tab", "TAB"},     {"Space", "SPCE"}, {"Backspace", "BKSP"},
    {"Escape", "ESC"},  {"Delete", "DELE"}, {"Left", "LEFT"},  {"Right", "RGHT"},
    {"Down", "DOWN"},   {"Up", "UP"},       {"F1", "FK01"},    {"F2", "FK02"},
    {"F3", "FK03"},     {"F4", "FK04"},     {"F5", "FK05"},    {"F6", "FK06"},
    {"F7", "FK07"},     {"F8", "FK08"},     {"F9", "FK09"},    {"F10", "FK10"},
    {"F11", "FK11"},    {"F12", "FK12"},
}};

}  // namespace

std::optional<std::string_view> position_of_key(std::string_view key) {
    for (const auto& entry : kKeys) {
        if (entry.key == key) {
            return entry.xkb;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> key_at_position(std::string_view xkb_name) {
    for (const auto& entry : kKeys) {
        if (entry.xkb == xkb_name) {
            return entry.key;
        }
    }
    return std::nullopt;
}

std::vector<std::string> keycode_names(Display* display) {
    std::vector<std::string> names;
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (desc == nullptr) {
        return names;
    }
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names != nullptr &&
        desc->names->keys != nullptr) {
        names.resize(256);
        for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
            const char* name = desc->names->keys[code].name;
            std::size_t length = 0;
            while (length < XkbKeyNameLength && name[length] != '\0') {
                ++length;
            }
            names[code].assign(name, length);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return names;
}

unsigned keycode_at(const std::vector<std::string>& names, std::string_view xkb_name) {
    for (std::size_t code = 0; code < names.size(); ++code) {
        if (names[code] == xkb_name) {
            return static_cast<unsigned>(code);
        }
    }
    return 0;
}

}  // namespace orvane::shell::x11
