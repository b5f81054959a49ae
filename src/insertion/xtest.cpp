#include "insertion/xtest.h"

// Before Xlib: its macros clash with the toolkit headers.
#include "shell/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <set>
#include <vector>

#include "platform/x11.h"
#include "shell/x11_keys.h"

namespace orvane::insertion {
namespace {

using SharedDisplay = std::shared_ptr<Display>;

struct XkbFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Xkb = std::unique_ptr<XkbDescRec, XkbFree>;

Xkb fetch_map(Display* display) {
    return Xkb(XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd));
}

// The character a key symbol types, or 0 for dead keys, function keys,
// keypad keys and control characters.
char32_t char_of(KeySym sym) {
    if (sym == XK_Return) {
        return U'\n';
    }
    if (sym == XK_Tab) {
        return U'\t';
    }
    bool printable = (sym >= 0x20 && sym < 0xfe00) || (sym & 0xff000000) == 0x01000000;
    if (!printable) {
        return 0;
    }
    char32_t c = gdk_keyval_to_unicode(static_cast<guint>(sym));
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        return 0;
    }
    return c;
}

KeySym sym_of(char32_t c) {
    return gdk_unicode_to_keyval(static_cast<guint32>(c));
}

unsigned int typing_state(const XkbStateRec& state, bool shift) {
    unsigned int mods = (state.locked_mods & ~LockMask) | (shift ? ShiftMask : 0);
    return XkbBuildCoreState(mods, state.group);
}

// The cases the server gives a key that is set to a single character.
CasePair cases_of(char32_t c) {
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(sym_of(c), &lower, &upper);
    char32_t l = gdk_keyval_to_unicode(static_cast<guint>(lower));
    char32_t u = gdk_keyval_to_unicode(static_cast<guint>(upper));
    if (l == 0 || u == 0) {
        return {c, c};
    }
    return {l, u};
}

KeymapView view_of(Display* display, XkbDescPtr xkb, const std::array<char, 32>& down) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeymapView view;
    view.cases = cases_of;
    for (bool shift : {false, true}) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            KeySym sym = NoSymbol;
            unsigned int consumed = 0;
            if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), typing_state(state, shift),
                                     &consumed, &sym)) {
                continue;
            }
            if (char32_t c = char_of(sym)) {
                view.keys.try_emplace(c, KeyChoice{static_cast<std::uint8_t>(code), shift});
            }
        }
    }
    for (int code = std::max(8, static_cast<int>(xkb->min_key_code)); code <= xkb->max_key_code;
         ++code) {
        bool pressed = (down[code / 8] >> (code % 8)) & 1;
        if (XkbKeyNumGroups(xkb, code) == 0 && xkb->map->modmap[code] == 0 && !pressed) {
            view.spare.push_back(static_cast<std::uint8_t>(code));
        }
    }
    return view;
}

std::array<char, 32> keys_down(Display* display) {
    std::array<char, 32> down{};
    XQueryKeymap(display, down.data());
    return down;
}

// Borrowed key codes and what they carried before; restored on destruction.
class BorrowedKeys {
  public:
    BorrowedKeys(SharedDisplay display, std::vector<SlotAssignment> slots)
        : display_(std::move(display)), slots_(std::move(slots)) {
        int per = 0;
        for (const auto& slot : slots_) {
            KeySym* syms = XGetKeyboardMapping(display_.get(), slot.keycode, 1, &per);
            saved_.emplace_back(syms, syms + per);
            XFree(syms);
        }
        per_ = per;
        for (const auto& slot : slots_) {
            std::vector<KeySym> syms(static_cast<std::size_t>(per_), NoSymbol);
            for (std::size_t level = 0; level < slot.chars.size() && level < syms.size(); ++level) {
                syms[level] = sym_of(slot.chars[level]);
            }
            XChangeKeyboardMapping(display_.get(), slot.keycode, per_, syms.data(), 1);
        }
        XSync(display_.get(), False);
    }
    ~BorrowedKeys() {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            XChangeKeyboardMapping(display_.get(), slots_[i].keycode,
                                   static_cast<int>(saved_[i].size()), saved_[i].data(), 1);
        }
        XSync(display_.get(), False);
    }
    BorrowedKeys(const BorrowedKeys&) = delete;
    BorrowedKeys& operator=(const BorrowedKeys&) = delete;

  private:
    SharedDisplay display_;
    std::vector<SlotAssignment> slots_;
    std::vector<std::vector<KeySym>> saved_;
    int per_ = 0;
};

// The client window that holds the keyboard focus and answers
// _NET_WM_PING, or 0.
unsigned long ping_target(Display* display) {
    auto focus = platform::x11::focus_window(display);
    if (!focus) {
        return 0;
    }
    Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    unsigned long found = 0;
    platform::x11::any_ancestor(display, *focus, [&](unsigned long window) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
            for (int i = 0; i < count; ++i) {
                if (protocols[i] == ping) {
                    found = window;
                }
            }
            XFree(protocols);
        }
        return found != 0;
    });
    return found;
}

// Strokes on borrowed keys. A window has read every stroke sent before a
// ping once it answers the ping: it handles its events in order, and
// translates each key with the keyboard map of that moment.
class XTestSentKeys final : public SentKeys {
  public:
    XTestSentKeys(SharedDisplay display, std::unique_ptr<BorrowedKeys> borrowed,
                  unsigned long target)
        : display_(std::move(display)), borrowed_(std::move(borrowed)), target_(target) {}
    ~XTestSentKeys() override {
        borrowed_.reset();
        if (listening_) {
            XSelectInput(display_.get(), DefaultRootWindow(display_.get()), NoEventMask);
            XSync(display_.get(), False);
        }
    }

    Read wait_read(std::chrono::milliseconds limit) override {
        if (target_ == 0) {
            return Read::Unknown;
        }
        Display* display = display_.get();
        ::Window root = DefaultRootWindow(display);
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        // The window sends its answer to the root window.
        XSelectInput(display, root, SubstructureNotifyMask);
        listening_ = true;
        static std::atomic<unsigned long> serial{0x4f520000};
        const unsigned long stamp = ++serial;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = target_;
        request.xclient.message_type = protocols;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping);
        request.xclient.data.l[1] = static_cast<long>(stamp);
        request.xclient.data.l[2] = static_cast<long>(target_);
        XSendEvent(display, target_, False, NoEventMask, &request);
        XFlush(display);

        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                    static_cast<unsigned long>(event.xclient.data.l[1]) == stamp &&
                    static_cast<unsigned long>(event.xclient.data.l[2]) == target_) {
                    return Read::Confirmed;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Read::NotYet;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        }
    }

  private:
    SharedDisplay display_;
    std::unique_ptr<BorrowedKeys> borrowed_;
    unsigned long target_;
    bool listening_ = false;
};

class XTestSynthesiser final : public Synthesiser {
  public:
    explicit XTestSynthesiser(SharedDisplay display) : display_(std::move(display)) {}

    ~XTestSynthesiser() override {
        for (auto code : held_) {
            XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
        }
        XSync(display_.get(), False);
    }

    std::unique_ptr<SentKeys> type(std::string_view text) override {
        Display* display = display_.get();
        check_target();
        Xkb xkb = fetch_map(display);
        if (!xkb) {
            throw SynthError("cannot read the keyboard map");
        }
        KeymapView view = view_of(display, xkb.get(), keys_down(display));
        KeyPlan plan;
        try {
            plan = plan_keys(text, view);
        } catch (const PlanError& e) {
            throw SynthError(e.what());
        }
        KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        bool needs_shift = std::any_of(plan.strokes.begin(), plan.strokes.end(),
                                       [](const KeyChoice& k) { return k.shift; });
        if (needs_shift && shift == 0) {
            throw SynthError("the keyboard map has no Shift key");
        }

        std::unique_ptr<BorrowedKeys> borrowed;
        if (!plan.slots.empty()) {
            borrowed = std::make_unique<BorrowedKeys>(display_, plan.slots);
            verify(plan);
        }

        std::vector<unsigned> released;
        {
            shell::SyntheticInputScope scope;
            released = release_held_keys();
            XkbStateRec state{};
            XkbGetState(display, XkbUseCoreKbd, &state);
            bool caps_locked = (state.locked_mods & LockMask) != 0;
            if (caps_locked) {
                XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
            }
            bool shift_down = false;
            for (const KeyChoice& stroke : plan.strokes) {
                if (stroke.shift != shift_down) {
                    XTestFakeKeyEvent(display, shift, stroke.shift ? True : False, CurrentTime);
                    shift_down = stroke.shift;
                }
                XTestFakeKeyEvent(display, stroke.keycode, True, CurrentTime);
                XTestFakeKeyEvent(display, stroke.keycode, False, CurrentTime);
            }
            if (shift_down) {
                XTestFakeKeyEvent(display, shift, False, CurrentTime);
            }
            if (caps_locked) {
                XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
            }
            XSync(display, False);
        }
        press_still_held(released);
        if (!borrowed) {
            return nullptr;
        }
        return std::make_unique<XTestSentKeys>(display_, std::move(borrowed), ping_target(display));
    }

    void key(Key key, Direction direction) override {
        Display* display = display_.get();
        KeyCode code = 0;
        if (key == Key::Control) {
            code = XKeysymToKeycode(display, XK_Control_L);
        } else {
            Xkb xkb = fetch_map(display);
            if (xkb) {
                auto view = view_of(display, xkb.get(), keys_down(display));
                auto found = view.keys.find(U'v');
                if (found != view.keys.end() && !found->second.shift) {
                    code = found->second.keycode;
                }
            }
            if (code == 0) {
                code = XKeysymToKeycode(display, XK_v);
            }
        }
        if (code == 0) {
            throw SynthError(std::string("the keyboard map has no ") +
                             (key == Key::Control ? "Control" : "V") + " key");
        }
        shell::SyntheticInputScope scope;
        if (direction != Direction::Release && !checked_) {
            check_target();
            release_held_keys();
            checked_ = true;
        }
        if (direction != Direction::Release) {
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            held_.insert(code);
        }
        if (direction != Direction::Press) {
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            held_.erase(code);
        }
        XSync(display, False);
    }

  private:
    void check_target() {
        if (!platform::x11::focus_window(display_.get())) {
            throw SynthError("no window has the keyboard focus");
        }
    }

    // Keys still down (a modifier of the hold combination, say) would change
    // what the typed keys mean, so they are released first; so are keys that
    // only our own synthetic device still counts as down. Answers the keys
    // that were down.
    std::vector<unsigned> release_held_keys() {
        Display* display = display_.get();
        auto down = keys_down(display);
        auto stale = device_keys_down(/*synthetic=*/true);
        std::vector<unsigned> released;
        for (unsigned code = 8; code < 256; ++code) {
            bool is_down = (down[code / 8] >> (code % 8)) & 1;
            if (is_down || stale.contains(code)) {
                XTestFakeKeyEvent(display, code, False, CurrentTime);
            }
            if (is_down) {
                released.push_back(code);
            }
        }
        XSync(display, False);
        return released;
    }

    // The keys down on the keyboard devices, or on the XTest devices.
    std::set<unsigned> device_keys_down(bool synthetic) {
        Display* display = display_.get();
        std::set<unsigned> down;
        auto xtest = shell::x11::xtest_devices(display);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XISlaveKeyboard ||
                xtest.contains(devices[i].deviceid) != synthetic) {
                continue;
            }
            XDevice* device = XOpenDevice(display, static_cast<XID>(devices[i].deviceid));
            if (device == nullptr) {
                continue;
            }
            if (XDeviceState* state = XQueryDeviceState(display, device)) {
                auto* item = state->data;
                for (int c = 0; c < state->num_classes; ++c) {
                    if (item->c_class == KeyClass) {
                        auto* keys = reinterpret_cast<XKeyState*>(item);
                        for (int code = 0; code < keys->num_keys && code < 256; ++code) {
                            if ((keys->keys[code / 8] >> (code % 8)) & 1) {
                                down.insert(static_cast<unsigned>(code));
                            }
                        }
                    }
                    item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) +
                                                          item->length);
                }
                XFreeDeviceState(state);
            }
            XCloseDevice(display, device);
        }
        XIFreeDeviceInfo(devices);
        return down;
    }

    // The keys the user still holds go down again, so that the focused
    // window and the server agree with the keyboard once more.
    void press_still_held(const std::vector<unsigned>& released) {
        if (released.empty()) {
            return;
        }
        auto held = device_keys_down(/*synthetic=*/false);
        Xkb xkb = fetch_map(display_.get());
        auto is_modifier = [&](unsigned code) {
            return xkb && xkb->map->modmap != nullptr && xkb->map->modmap[code] != 0;
        };
        // Modifiers first, so that a key held with them means what it meant.
        for (bool modifiers : {true, false}) {
            for (unsigned code : released) {
                if (held.contains(code) && is_modifier(code) == modifiers) {
                    XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
                }
            }
        }
        XSync(display_.get(), False);
    }

    // The server may store a remapped key otherwise than planned; then
    // nothing is typed.
    void verify(const KeyPlan& plan) {
        Display* display = display_.get();
        Xkb xkb = fetch_map(display);
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        for (const auto& slot : plan.slots) {
            for (std::size_t level = 0; level < slot.chars.size(); ++level) {
                KeySym sym = NoSymbol;
                unsigned int consumed = 0;
                if (!xkb ||
                    !XkbTranslateKeyCode(xkb.get(), slot.keycode, typing_state(state, level == 1),
                                         &consumed, &sym) ||
                    sym != sym_of(slot.chars[level])) {
                    throw SynthError("a spare key could not be given its character");
                }
            }
        }
    }

    SharedDisplay display_;
    std::set<KeyCode> held_;
    bool checked_ = false;
};

}  // namespace

KeymapView read_keymap(Display* display) {
    Xkb xkb = fetch_map(display);
    if (!xkb) {
        return {};
    }
    return view_of(display, xkb.get(), keys_down(display));
}

std::unique_ptr<Synthesiser> create_xtest_synthesiser() {
    Display* raw = platform::x11::open().release();
    if (raw == nullptr) {
        throw SynthError("cannot open the X display");
    }
    SharedDisplay display(raw, [](Display* d) { XCloseDisplay(d); });
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(raw, &event, &error, &major, &minor)) {
        throw SynthError("the X display has no XTEST extension");
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(raw, &opcode, &event, &error, &major, &minor)) {
        throw SynthError("the X display has no XKB extension");
    }
    major = 2;
    minor = 2;
    if (XIQueryVersion(raw, &major, &minor) != Success) {
        throw SynthError("the X display has no XInput 2 extension");
    }
    return std::make_unique<XTestSynthesiser>(std::move(display));
}

}  // namespace orvane::insertion
