#include "insertion/xtest.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <array>
#include <set>
#include <vector>

#include "platform/x11.h"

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

KeymapView view_of(Display* display, XkbDescPtr xkb, const std::array<char, 32>& down) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    KeymapView view;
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

class XTestSynthesiser final : public Synthesiser {
  public:
    XTestSynthesiser(SharedDisplay display, OwnWindowTest is_own)
        : display_(std::move(display)), is_own_(std::move(is_own)) {}

    ~XTestSynthesiser() override {
        for (auto code : held_) {
            XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
        }
        XSync(display_.get(), False);
    }

    std::shared_ptr<void> type(std::string_view text) override {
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

        std::shared_ptr<BorrowedKeys> borrowed;
        if (!plan.slots.empty()) {
            borrowed = std::make_shared<BorrowedKeys>(display_, plan.slots);
            verify(plan.slots);
        }

        release_held_keys();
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
        return borrowed;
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
        Display* display = display_.get();
        auto focus = platform::x11::focus_window(display);
        if (!focus) {
            throw SynthError("no window has the keyboard focus");
        }
        auto active = platform::x11::active_window(display);
        auto own = [&](unsigned long window) {
            return platform::x11::any_ancestor(
                display, window, [&](unsigned long w) { return is_own_ && is_own_(display, w); });
        };
        if (own(*focus) || (active && own(*active))) {
            throw SynthError("the focused window belongs to Orvane itself");
        }
    }

    // Keys still down (a modifier of the hold combination, say) would change
    // what the typed keys mean, so they are released first.
    void release_held_keys() {
        auto down = keys_down(display_.get());
        for (int code = 8; code < 256; ++code) {
            if ((down[code / 8] >> (code % 8)) & 1) {
                XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(code), False, CurrentTime);
            }
        }
        XSync(display_.get(), False);
    }

    // The server may give a remapped key a type that does not produce the
    // planned character for the planned level; then nothing is typed.
    void verify(const std::vector<SlotAssignment>& slots) {
        Display* display = display_.get();
        Xkb xkb = fetch_map(display);
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        for (const auto& slot : slots) {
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
    OwnWindowTest is_own_;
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

std::unique_ptr<Synthesiser> create_xtest_synthesiser(OwnWindowTest is_own) {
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
    return std::make_unique<XTestSynthesiser>(std::move(display), std::move(is_own));
}

}  // namespace orvane::insertion
