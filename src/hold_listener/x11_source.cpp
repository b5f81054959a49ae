/*
 * Follows the session's keys over an X connection and turns raw presses and releases into KeyEvent
 * records. open_source checks for XInput 2 and XKB, fills the role table and selects events before
 * it hands the source over. From then on take_events also keeps the source current: keyboard and
 * device changes arrive in the same stream as the keys and make it reload the role table or the
 * device set. The methods share one Display and plain members without a lock, so a source belongs
 * to a single thread.
 */
#include "hold_listener/x11_source.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <array>
#include <set>

#include "shell/sent_keys.h"
#include "shell/stops.h"
#include "shell/x11_keys.h"

namespace orvane::hold_listener::x11 {
namespace {

// Super is the one role whose name changes, to Cmd. A missing role, or one outside the four cases,
// gives no modifier.
std::optional<Modifier> modifier_of(std::optional<shell::x11::ModifierRole> role) {
    if (!role) {
        return std::nullopt;
    }
    switch (*role) {
        case shell::x11::ModifierRole::Shift:
            return Modifier::Shift;
        case shell::x11::ModifierRole::Ctrl:
            return Modifier::Ctrl;
        case shell::x11::ModifierRole::Alt:
            return Modifier::Alt;
        case shell::x11::ModifierRole::Super:
            return Modifier::Cmd;
    }
    return std::nullopt;
}

// Owns the Display from construction on, so it is not copyable: a second copy would close the same
// connection again.
class X11Source final : public KeyboardSource {
  public:
    X11Source(Display* display, int xi_opcode, int xkb_event_base)
        : display_(display), xi_opcode_(xi_opcode), xkb_event_base_(xkb_event_base) {}
    ~X11Source() override { XCloseDisplay(display_); }
    X11Source(const X11Source&) = delete;
    X11Source& operator=(const X11Source&) = delete;

    // Names every keycode after its position, and gives the modifier keys
    // the role their symbol has in the current keyboard map; false when XKB
    // gives no names.
    bool load_roles() {
        auto names = shell::x11::keycode_names(display_);
        // Returning before roles_ is touched keeps the earlier table, which matters when
        // take_events reloads and ignores the result.
        if (names.empty()) {
            return false;
        }
        auto modifiers = shell::x11::modifier_roles(display_);
        // Both lookups are indexed by keycode up to 255, so each must cover the whole table.
        for (std::size_t code = 0; code < roles_.size(); ++code) {
            KeyRole role;
            if (auto key = shell::x11::key_at_position(names[code])) {
                role.name = std::string(*key);
            }
            role.modifier = modifier_of(modifiers[code]);
            roles_[code] = std::move(role);
        }
        return true;
    }

    void load_devices() { xtest_ = shell::x11::xtest_devices(display_); }

    KeyRole role(unsigned keycode) const override {
        // A keycode beyond the table gets an empty role, neither name nor modifier.
        return keycode < roles_.size() ? roles_[keycode] : KeyRole{};
    }

    std::vector<unsigned> held_keycodes() override {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::vector<unsigned> held;
        for (unsigned code = 0; code < 256; ++code) {
            // The keymap is 256 bits in 32 bytes, lowest bit first: keycode 38 is byte 4, bit 6.
            // The cast keeps a byte above 127 from being shifted as a negative number.
            if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u) {
                held.push_back(code);
            }
        }
        return held;
    }

    std::vector<KeyEvent> take_events() override {
        std::vector<KeyEvent> events;
        // After a stop, every event the server has sent until now came while
        // the program could not run.
        bool while_stopped = false;
        if (auto now = shell::continues(); now != continues_) {
            continues_ = now;
            // The round trip brings everything the server has already sent into Xlib's queue;
            // False keeps those events instead of discarding them.
            XSync(display_, False);
            while_stopped = true;
        }
        // After a stop only the queue is counted, without reading the connection again, so later
        // keys are left for the next call and are not marked. Otherwise XPending also reads what
        // has newly arrived.
        while (while_stopped ? XQLength(display_) > 0 : XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type == GenericEvent && cookie->extension == xi_opcode_ &&
                XGetEventData(display_, cookie)) {
                // The event data is valid only between XGetEventData and XFreeEventData, so
                // everything needed is copied into the KeyEvent here.
                if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                    auto keycode = static_cast<unsigned>(raw->detail);
                    bool pressed = cookie->evtype == XI_RawKeyPress;
                    // Other programs' synthetic keys are the user's: only our
                    // own typing is left out.
                    events.push_back(
                        KeyEvent{keycode, pressed,
                                 sent_.ours(keycode, pressed, xtest_.contains(raw->sourceid)),
                                 while_stopped});
                } else if (cookie->evtype == XI_HierarchyChanged) {
                    // Device ids may have changed, and the source id of later keys is looked up in
                    // this set.
                    load_devices();
                }
                XFreeEventData(display_, cookie);
            } else if (event.type == xkb_event_base_) {
                // A new keyboard, new key names or a new keyboard map: keys
                // keep their positions, but keycodes and symbols may have moved.
                load_roles();
            }
        }
        return events;
    }

    void wait(int wake_fd, std::chrono::milliseconds timeout) override {
        // poll sees only the socket, not events already in Xlib's queue; take_events leaves that
        // queue empty. Which of the three ended the wait is not reported.
        std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    }

  private:
    Display* display_;
    int xi_opcode_;
    int xkb_event_base_;
    std::array<KeyRole, 256> roles_{};
    std::set<int> xtest_;
    shell::SentKeyLog::Reader sent_;
    // The continues after a stop seen so far (shell/stops.h).
    std::uint64_t continues_ = shell::continues();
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
    // Passed in as the version wanted and overwritten with the one the server supports: 2.1 is
    // accepted, 2.0 is refused.
    int major = 2;
    int minor = 2;  // raw events to every client (2.1), with their source device
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        // No source owns the connection yet, so the failure paths up to its construction close it
        // themselves.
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
    // No explicit close here: the source's destructor does it.
    if (!source->load_roles()) {
        return std::string("listener_source_unavailable");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    // Master devices only, so that a key is not reported a second time for the physical device
    // behind it.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
    // Hierarchy changes concern the device list as a whole and can only be selected for all
    // devices, hence the separate mask.
    XIEventMask hierarchy{XIAllDevices, sizeof hierarchy_bits, hierarchy_bits};
    XIEventMask masks[] = {mask, hierarchy};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
    // Read after the selection, so a device that changes meanwhile still causes an event and a
    // reload.
    source->load_devices();
    unsigned int xkb_events = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask | XkbMapNotifyMask;
    // The first mask names the bits to change, the second their new values. XKB reports all its
    // events under one event type, the base that take_events compares with.
    XkbSelectEvents(display, XkbUseCoreKbd, xkb_events, xkb_events);
    // Waits until the server has handled the selections, so keys pressed after the return are
    // reported.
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
