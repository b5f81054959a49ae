#include "hold_listener/x11_source.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <array>

#include "shell/x11_keys.h"

namespace orvane::hold_listener::x11 {
namespace {

// The modifier keys, by position.
std::optional<Modifier> modifier_at(std::string_view xkb_name) {
    if (xkb_name == "LFSH" || xkb_name == "RTSH") {
        return Modifier::Shift;
    }
    if (xkb_name == "LCTL" || xkb_name == "RCTL") {
        return Modifier::Ctrl;
    }
    if (xkb_name == "LALT" || xkb_name == "RALT") {
        return Modifier::Alt;
    }
    if (xkb_name == "LWIN" || xkb_name == "RWIN") {
        return Modifier::Cmd;
    }
    return std::nullopt;
}

class X11Source final : public KeyboardSource {
  public:
    X11Source(Display* display, int xi_opcode, int xkb_event_base)
        : display_(display), xi_opcode_(xi_opcode), xkb_event_base_(xkb_event_base) {}
    ~X11Source() override { XCloseDisplay(display_); }
    X11Source(const X11Source&) = delete;
    X11Source& operator=(const X11Source&) = delete;

    // Names every keycode after its position; false when XKB gives no names.
    bool load_roles() {
        auto names = shell::x11::keycode_names(display_);
        if (names.empty()) {
            return false;
        }
        for (std::size_t code = 0; code < roles_.size(); ++code) {
            KeyRole role;
            if (auto key = shell::x11::key_at_position(names[code])) {
                role.name = std::string(*key);
            }
            role.modifier = modifier_at(names[code]);
            roles_[code] = std::move(role);
        }
        return true;
    }

    KeyRole role(unsigned keycode) const override {
        return keycode < roles_.size() ? roles_[keycode] : KeyRole{};
    }

    std::vector<unsigned> held_keycodes() override {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::vector<unsigned> held;
        for (unsigned code = 0; code < 256; ++code) {
            if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u) {
                held.push_back(code);
            }
        }
        return held;
    }

    std::vector<KeyEvent> take_events() override {
        std::vector<KeyEvent> events;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type == GenericEvent && cookie->extension == xi_opcode_ &&
                XGetEventData(display_, cookie)) {
                if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                    events.push_back(KeyEvent{static_cast<unsigned>(raw->detail),
                                              cookie->evtype == XI_RawKeyPress});
                }
                XFreeEventData(display_, cookie);
            } else if (event.type == xkb_event_base_) {
                // A new keyboard or new key names: keys keep their positions,
                // but keycodes may have moved.
                load_roles();
            }
        }
        return events;
    }

    void wait(int wake_fd, std::chrono::milliseconds timeout) override {
        std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    }

  private:
    Display* display_;
    int xi_opcode_;
    int xkb_event_base_;
    std::array<KeyRole, 256> roles_{};
};

}  // namespace

OpenResult open_source() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::string("unsupported_platform:cannot open the X display");
    }
    int xi_opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;  // raw events on master devices
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return std::string("accessibility_required");
    }
    int xkb_opcode = 0;
    int xkb_event_base = 0;
    int xkb_major = XkbMajorVersion;
    int xkb_minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &xkb_opcode, &xkb_event_base, &error, &xkb_major, &xkb_minor)) {
        XCloseDisplay(display);
        return std::string("listener_source_unavailable");
    }
    auto source = std::make_unique<X11Source>(display, xi_opcode, xkb_event_base);
    if (!source->load_roles()) {
        return std::string("listener_source_unavailable");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    unsigned int xkb_events = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, xkb_events, xkb_events);
    XSync(display, False);
    return source;
}

std::optional<std::string> refusal(const ShortcutSpec& spec) {
    if (spec.modifiers.contains(Modifier::Fn)) {
        return std::string("unsupported_platform:the Fn key never reaches X11");
    }
    return std::nullopt;
}

}  // namespace orvane::hold_listener::x11
