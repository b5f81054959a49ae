/*
 * Translates between the program's key tokens, XKB key names and X keycodes, and reads modifier
 * roles and XTest devices from the display. The two table lookups need no server. keycode_names
 * fetches the names the server gives its keycodes, and keycode_at searches that list, so a token
 * becomes a keycode through position_of_key and then keycode_at. Nothing is cached here: a result
 * describes the keyboard and devices as they were at the call.
 */
#include "shell/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace orvane::shell::x11 {
namespace {

struct KeyPosition {
    std::string_view key;
    std::string_view xkb;
};

// Each token and each XKB name occurs once, so the table reads the same in both directions. The
// array size must match the list: a size larger than the list would leave empty pairs at the end,
// and an empty string would then be found as a key.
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

// The match is exact, so "d" finds nothing while "D" gives "AC01"'s neighbour "AC03". The returned
// view points at a string literal and stays valid for the whole run.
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
        // Sized only once the names have arrived, so a failed request returns a list of size 0
        // rather than 256 empty names.
        names.resize(256);
        for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
            const char* name = desc->names->keys[code].name;
            std::size_t length = 0;
            // The name field has a fixed width of four bytes and no terminator when full: "AC01"
            // uses all four, "TAB" is followed by a zero byte. The bound must be tested before the
            // byte is read.
            while (length < XkbKeyNameLength && name[length] != '\0') {
                ++length;
            }
            names[code].assign(name, length);
        }
    }
    // Frees the names along with the description, which is why they were copied into strings
    // above.
    XkbFreeKeyboard(desc, 0, True);
    return names;
}

// The lowest keycode wins if several carry the same name.
unsigned keycode_at(const std::vector<std::string>& names, std::string_view xkb_name) {
    for (std::size_t code = 0; code < names.size(); ++code) {
        if (names[code] == xkb_name) {
            return static_cast<unsigned>(code);
        }
    }
    // Zero can stand for "none" because X keycodes start at 8.
    return 0;
}

std::vector<std::optional<ModifierRole>> modifier_roles(Display* display) {
    std::vector<std::optional<ModifierRole>> roles(256);
    XkbDescPtr desc = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (desc == nullptr) {
        return roles;
    }
    for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
        // A key without groups has no symbols, so there is no entry to read for it.
        if (XkbKeyNumGroups(desc, code) == 0) {
            continue;
        }
        // Looks at the first level of the first group only, so what a key gives together with
        // Shift or in a second layout does not change its role.
        switch (XkbKeySymEntry(desc, code, 0, 0)) {
            case XK_Shift_L:
            case XK_Shift_R:
                roles[code] = ModifierRole::Shift;
                break;
            case XK_Control_L:
            case XK_Control_R:
                roles[code] = ModifierRole::Ctrl;
                break;
            case XK_Alt_L:
            case XK_Alt_R:
            case XK_Meta_L:
            case XK_Meta_R:
                roles[code] = ModifierRole::Alt;
                break;
            case XK_Super_L:
            case XK_Super_R:
            case XK_Hyper_L:
            case XK_Hyper_R:
                roles[code] = ModifierRole::Super;
                break;
            default:
                break;
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return roles;
}

std::set<int> xtest_devices(Display* display) {
    std::set<int> found;
    // With True the atom is only looked up, not created; None means that no client or driver has
    // ever named such a property on this server.
    Atom marker = XInternAtom(display, "XTEST Device", True);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        // The XTest devices are slaves attached to the master devices, so masters and floating
        // devices are passed over.
        if (device.use != XISlaveKeyboard && device.use != XISlavePointer) {
            continue;
        }
        bool xtest = false;
        if (marker != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XIGetProperty(display, device.deviceid, marker, 0, 1, False, AnyPropertyType, &type,
                              &format, &items, &after, &data) == Success) {
                // A device without the property still answers Success, with type None and no
                // items, so these tests must come before data[0] is read. The requested length of
                // 1 counts 32-bit units, enough for the single 8-bit flag.
                xtest = type != None && format == 8 && items > 0 && data[0] != 0;
                XFree(data);
            }
        }
        // Servers without the property still name the devices after XTest.
        std::string_view name = device.name != nullptr ? device.name : "";
        if (xtest || name.ends_with(" XTEST keyboard") || name.ends_with(" XTEST pointer")) {
            found.insert(device.deviceid);
        }
    }
    XIFreeDeviceInfo(devices);
    return found;
}

}  // namespace orvane::shell::x11
