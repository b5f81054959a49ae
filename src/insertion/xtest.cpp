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
#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11.h"
#include "shell/clipboard.h"
#include "shell/sent_keys.h"
#include "shell/store.h"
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

// The keys this process holds down on the XTest device, as against those
// another program (a software KVM, a VNC server) holds there.
class OwnHeldKeys {
  public:
    static OwnHeldKeys& instance() {
        static OwnHeldKeys* keys = new OwnHeldKeys();  // outlives every caller
        return *keys;
    }
    void note(unsigned keycode, bool pressed) {
        std::lock_guard guard(mutex_);
        if (pressed) {
            keys_.insert(keycode);
        } else {
            keys_.erase(keycode);
        }
    }
    bool contains(unsigned keycode) {
        std::lock_guard guard(mutex_);
        return keys_.contains(keycode);
    }

  private:
    std::mutex mutex_;
    std::set<unsigned> keys_;
};

// Sends one key event, noted first so that our own listeners know it.
void send_key(Display* display, unsigned keycode, Bool pressed) {
    shell::SentKeyLog::record(keycode, pressed != False);
    OwnHeldKeys::instance().note(keycode, pressed != False);
    XTestFakeKeyEvent(display, keycode, pressed, CurrentTime);
}

// Presses again a key another program held through XTest before the typing
// let it go: it stays that program's to release. Our listeners know the press
// as ours, as they knew the release.
void press_for_another_program(Display* display, unsigned keycode) {
    shell::SentKeyLog::record(keycode, true);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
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

// A key code's symbols as the core protocol reports them.
std::vector<KeySym> symbols_of(Display* display, std::uint8_t code) {
    int count = 0;
    KeySym* syms = XGetKeyboardMapping(display, code, 1, &count);
    std::vector<KeySym> out;
    if (syms != nullptr) {
        out.assign(syms, syms + count);
        XFree(syms);
    }
    return out;
}

// Whether two lists of symbols map a key alike; missing trailing symbols
// are NoSymbol.
bool same_symbols(const std::vector<KeySym>& a, const std::vector<KeySym>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        KeySym x = i < a.size() ? a[i] : NoSymbol;
        KeySym y = i < b.size() ? b[i] : NoSymbol;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The record of lent keys kept on disk, so that a run that ends without
// giving them back (a crash, SIGKILL) has them given back by the next start,
// under the rule a run keeps: not before the window that had their strokes
// said it read them, or the longer spell has passed. Each entry: the key
// code, the symbols it had before, those it was given, when strokes were last
// sent on it (milliseconds of the system's monotonic clock, which runs on
// across runs) and the window they went to (0 when it cannot say it read them).
struct RecordedKey {
    std::uint8_t keycode = 0;
    std::vector<KeySym> saved;
    std::vector<KeySym> lent;
    std::optional<std::int64_t> used_ms;  // none in a record of an older run
    unsigned long window = 0;
};

std::int64_t monotonic_ms(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string serialize_record(const std::vector<RecordedKey>& keys) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& key : keys) {
        nlohmann::json entry = {{"keycode", key.keycode}, {"saved", key.saved}, {"lent", key.lent}};
        if (key.used_ms) {
            entry["usedMs"] = *key.used_ms;
            entry["window"] = key.window;
        }
        list.push_back(std::move(entry));
    }
    return nlohmann::json{{"keys", list}}.dump();
}

std::vector<RecordedKey> parse_record(const std::string& text) {
    std::vector<RecordedKey> keys;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("keys") ||
        !json["keys"].is_array()) {
        return keys;
    }
    auto symbols = [](const nlohmann::json& list, std::vector<KeySym>& out) {
        if (!list.is_array()) {
            return false;
        }
        for (const auto& item : list) {
            if (!item.is_number_unsigned()) {
                return false;
            }
            out.push_back(static_cast<KeySym>(item.get<std::uint64_t>()));
        }
        return true;
    };
    for (const auto& entry : json["keys"]) {
        RecordedKey key;
        if (!entry.is_object() || !entry.contains("keycode") ||
            !entry["keycode"].is_number_unsigned() || entry["keycode"].get<unsigned>() < 8 ||
            entry["keycode"].get<unsigned>() > 255 ||
            !symbols(entry.value("saved", nlohmann::json()), key.saved) ||
            !symbols(entry.value("lent", nlohmann::json()), key.lent)) {
            continue;
        }
        key.keycode = static_cast<std::uint8_t>(entry["keycode"].get<unsigned>());
        if (entry.contains("usedMs") && entry["usedMs"].is_number_integer()) {
            key.used_ms = entry["usedMs"].get<std::int64_t>();
            if (entry.contains("window") && entry["window"].is_number_unsigned()) {
                key.window = entry["window"].get<unsigned long>();
            }
        }
        keys.push_back(std::move(key));
    }
    return keys;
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

// Spare key codes lent characters for typing. They have no physical key, so
// nothing is harmed when they keep their characters after the typing: a key
// goes back when a later text needs it for other characters, after a quiet
// spell, or at exit, and never while a window may still translate strokes
// sent on it (a window reads each key with the keyboard map of the moment it
// reads it). One for the process, on an X connection of its own; the lock
// is held from a text's plan until its strokes have been sent.
class KeyLender {
  public:
    static KeyLender& instance() {
        static KeyLender* lender = new KeyLender();  // outlives every caller
        return *lender;
    }

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // The lent codes that a text may take for other characters: every
    // character they carry is absent from `needed`, and the strokes last
    // sent on them have been read or are long past.
    std::vector<std::uint8_t> reclaimable(const std::set<char32_t>& needed,
                                          std::chrono::steady_clock::time_point now) const {
        std::vector<std::uint8_t> out;
        for (const auto& [code, key] : keys_) {
            bool wanted = std::any_of(key.chars.begin(), key.chars.end(),
                                      [&](char32_t c) { return needed.contains(c); });
            if (!wanted && settled(key, now, std::chrono::milliseconds(0))) {
                out.push_back(code);
            }
        }
        return out;
    }

    bool lent(std::uint8_t code) const { return keys_.contains(code); }

    // Gives the slots their characters for strokes to `target` (0 when that
    // window cannot say it read them); a code not lent yet keeps what it
    // carried before for its return. Throws SynthError.
    void lend(const std::vector<SlotAssignment>& slots, unsigned long target) {
        Display* display = connection();
        int per = 0;
        XFree(XGetKeyboardMapping(display, kMinSpare, 1, &per));
        if (per <= 0) {
            throw SynthError("cannot read the keyboard map");
        }
        auto before = keys_;
        for (const auto& slot : slots) {
            auto [it, added] = keys_.try_emplace(slot.keycode);
            if (added) {
                it->second.saved = symbols_of(display, slot.keycode);
            }
            it->second.chars = slot.chars;
            // Strokes go on it at once: recorded as unread from now.
            it->second.last_use = std::chrono::steady_clock::now();
            it->second.read = false;
            it->second.target = target;
            it->second.mapped.assign(static_cast<std::size_t>(per), NoSymbol);
            for (std::size_t level = 0;
                 level < slot.chars.size() && level < it->second.mapped.size(); ++level) {
                it->second.mapped[level] = sym_of(slot.chars[level]);
            }
        }
        // The record goes down before the keys change, so that a run killed
        // between the two still finds them.
        if (!write_record()) {
            keys_ = std::move(before);
            throw SynthError("cannot record the lent keys");
        }
        for (const auto& slot : slots) {
            auto& mapped = keys_.at(slot.keycode).mapped;
            XChangeKeyboardMapping(display, slot.keycode, static_cast<int>(mapped.size()),
                                   mapped.data(), 1);
        }
        XSync(display, False);
        // The server may store the symbols in a form of its own; the record
        // holds what it reports, so that the next start knows the key as ours.
        bool changed = false;
        for (const auto& slot : slots) {
            auto& key = keys_.at(slot.keycode);
            auto now = symbols_of(display, slot.keycode);
            if (!same_symbols(now, key.mapped)) {
                key.mapped = std::move(now);
                changed = true;
            }
        }
        if (changed) {
            write_record();
        }
    }

    // Where the lent keys are recorded; from now on every change is written there.
    void keep_record(std::filesystem::path file) {
        record_ = std::move(file);
        write_record();
    }

    // Strokes of text number `text` were sent on these codes to `target`.
    // The record follows on the lender's own thread.
    void used(const std::set<std::uint8_t>& codes, std::uint64_t text, unsigned long target) {
        auto now = std::chrono::steady_clock::now();
        for (auto code : codes) {
            if (auto it = keys_.find(code); it != keys_.end()) {
                it->second.last_use = now;
                it->second.text = text;
                it->second.read = false;
                it->second.target = target;
            }
        }
        record_due_ = true;
        schedule();
    }

    // Keys an earlier run lent and recorded, with strokes that may still be
    // unread: they stay lent as if this run had sent them, under text number
    // `text`. With the lock held.
    void adopt(const RecordedKey& key, std::chrono::steady_clock::time_point last_use,
               std::uint64_t text) {
        Lent lent;
        lent.saved = key.saved;
        lent.mapped = key.lent;
        for (KeySym sym : key.lent) {
            if (char32_t c = char_of(sym)) {
                lent.chars.push_back(c);
            }
        }
        lent.last_use = last_use;
        lent.text = text;
        lent.read = false;
        lent.target = key.window;
        keys_[key.keycode] = std::move(lent);
        schedule();
    }

    // The window has read every stroke of text number `text`.
    void read(std::uint64_t text) {
        auto guard = lock();
        for (auto& [code, key] : keys_) {
            if (key.text == text) {
                key.read = true;
            }
        }
        schedule();
    }

    std::uint64_t next_text() { return ++texts_; }

    // Gives back the codes whose quiet spell is over.
    void restore_settled() {
        auto now = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> due;
        for (const auto& [code, key] : keys_) {
            if (settled(key, now, kQuietRestore)) {
                due.push_back(code);
            }
        }
        restore(due);
    }

    // A key another program has mapped otherwise since it was lent is left
    // as that program made it.
    void restore(const std::vector<std::uint8_t>& codes) {
        if (codes.empty()) {
            return;
        }
        Display* display = connection();
        for (auto code : codes) {
            auto it = keys_.find(code);
            if (it == keys_.end()) {
                continue;
            }
            if (same_symbols(symbols_of(display, code), it->second.mapped)) {
                XChangeKeyboardMapping(display, code, static_cast<int>(it->second.saved.size()),
                                       it->second.saved.data(), 1);
            }
            keys_.erase(it);
        }
        XSync(display, False);
        write_record();
    }

    void restore_all() {
        std::vector<std::uint8_t> codes;
        for (const auto& [code, key] : keys_) {
            codes.push_back(code);
        }
        restore(codes);
    }

  private:
    struct Lent {
        std::vector<KeySym> saved;
        std::vector<KeySym> mapped;  // the symbols it was given
        std::vector<char32_t> chars;
        std::chrono::steady_clock::time_point last_use{};
        std::uint64_t text = 0;
        bool read = true;
        unsigned long target = 0;  // the window the strokes went to
    };
    static constexpr KeyCode kMinSpare = 8;

    KeyLender() = default;

    // Read strokes are settled after `quiet`; unread ones only after the
    // longer spell a stopped window is given.
    static bool settled(const Lent& key, std::chrono::steady_clock::time_point now,
                        std::chrono::milliseconds quiet) {
        return now - key.last_use >= (key.read ? quiet : kUnreadRestore);
    }

    // Writes the lent keys to the record, or removes it when none is lent.
    // False when the record could not be written.
    bool write_record() {
        if (!record_) {
            return true;
        }
        try {
            if (keys_.empty()) {
                std::error_code ignored;
                std::filesystem::remove(*record_, ignored);
                return true;
            }
            std::vector<RecordedKey> keys;
            for (const auto& [code, key] : keys_) {
                keys.push_back(
                    {code, key.saved, key.mapped, monotonic_ms(key.last_use), key.target});
            }
            shell::write_file_atomically(*record_, serialize_record(keys));
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[insertion] lent keys: %s\n", e.what());
            return false;
        }
    }

    Display* connection() {
        if (!display_) {
            display_ = platform::x11::open();
            if (!display_) {
                throw SynthError("cannot open the X display");
            }
        }
        return display_.get();
    }

    // Called with the lock held: the quiet-spell thread wakes at the next
    // time a code may go back.
    void schedule() {
        if (!thread_.joinable()) {
            thread_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "key-lender");
                auto guard = lock();
                for (;;) {
                    if (record_due_) {
                        record_due_ = false;
                        write_record();
                    }
                    restore_settled();
                    if (keys_.empty()) {
                        wake_.wait(guard);
                        continue;
                    }
                    auto next = std::chrono::steady_clock::time_point::max();
                    for (const auto& [code, key] : keys_) {
                        next =
                            std::min(next, key.last_use +
                                               (key.read ? std::chrono::milliseconds(kQuietRestore)
                                                         : kUnreadRestore));
                    }
                    wake_.wait_until(guard, next);
                }
            });
        }
        wake_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    platform::x11::Connection display_;
    std::map<std::uint8_t, Lent> keys_;
    std::uint64_t texts_ = 0;
    std::optional<std::filesystem::path> record_;
    bool record_due_ = false;  // the record is to be written again
};

// A connection with the extensions the synthesiser needs. Throws SynthError.
platform::x11::Connection open_checked() {
    auto connection = platform::x11::open();
    if (!connection) {
        throw SynthError("cannot open the X display");
    }
    Display* raw = connection.get();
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
    return connection;
}

// The synthesiser's connection is kept for the next text once nothing uses
// it: opening one and checking its extensions would cost every insertion
// about a millisecond. One waits idle at most; a text typed while it is in
// use opens another, which closes when it is done with.
class IdleConnection {
  public:
    static IdleConnection& instance() {
        static IdleConnection* idle = new IdleConnection();  // outlives every caller
        return *idle;
    }

    // Throws SynthError.
    SharedDisplay take() {
        platform::x11::Connection connection;
        {
            std::lock_guard guard(mutex_);
            connection = std::move(idle_);
        }
        if (!connection) {
            connection = open_checked();
        }
        return SharedDisplay(connection.release(), [](Display* display) {
            instance().put(platform::x11::Connection(display));
        });
    }

  private:
    IdleConnection() = default;

    void put(platform::x11::Connection connection) {
        // Whatever was asked of the server is done, and what it sent for the
        // last text is dropped.
        XSync(connection.get(), True);
        std::lock_guard guard(mutex_);
        if (!idle_) {
            idle_ = std::move(connection);
        }
    }

    std::mutex mutex_;
    platform::x11::Connection idle_;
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

// A _NET_WM_PING sent to a window, whose answer comes back to the root
// window. A window answers once it has handled every event sent to it before.
class Ping {
  public:
    Ping(Display* display, unsigned long target) : display_(display), target_(target) {
        ::Window root = DefaultRootWindow(display);
        protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display, "_NET_WM_PING", False);
        XSelectInput(display, root, SubstructureNotifyMask);
        static std::atomic<unsigned long> serial{0x4f520000};
        stamp_ = ++serial;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = target;
        request.xclient.message_type = protocols_;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping_);
        request.xclient.data.l[1] = static_cast<long>(stamp_);
        request.xclient.data.l[2] = static_cast<long>(target);
        XSendEvent(display, target, False, NoEventMask, &request);
        XFlush(display);
    }
    ~Ping() {
        XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
        XSync(display_, False);
    }
    Ping(const Ping&) = delete;
    Ping& operator=(const Ping&) = delete;

    // Waits at most `limit` for the answer.
    bool answered(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping_ &&
                    static_cast<unsigned long>(event.xclient.data.l[1]) == stamp_ &&
                    static_cast<unsigned long>(event.xclient.data.l[2]) == target_) {
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        }
    }

  private:
    Display* display_;
    unsigned long target_;
    Atom protocols_ = 0;
    Atom ping_ = 0;
    unsigned long stamp_ = 0;
};

// Strokes on lent keys. A window has read every stroke sent before a ping
// once it answers the ping: it handles its events in order, and translates
// each key with the keyboard map of that moment. Until then the keys stay
// lent (KeyLender).
class XTestSentKeys final : public SentKeys {
  public:
    XTestSentKeys(SharedDisplay display, std::uint64_t text, unsigned long target)
        : display_(std::move(display)), text_(text), target_(target) {}

    bool lent() const override { return text_ != 0; }

    Read wait_read(std::chrono::milliseconds limit) override {
        if (target_ == 0) {
            return Read::Unknown;
        }
        if (!Ping(display_.get(), target_).answered(limit)) {
            return Read::NotYet;
        }
        if (text_ != 0) {
            KeyLender::instance().read(text_);
        }
        return Read::Confirmed;
    }

  private:
    SharedDisplay display_;
    std::uint64_t text_;
    unsigned long target_;
};

// Whether two windows belong to one client of the X server: a client's
// resources share the bits above the server's resource mask, which the
// display structure carries as the connection's own mask.
bool same_client(Display* display, unsigned long a, unsigned long b) {
    unsigned long mask = reinterpret_cast<_XPrivDisplay>(display)->private4;
    return mask != 0 && (a & ~mask) == (b & ~mask);
}

// Asks the CLIPBOARD's owner for its list of formats and waits, at most
// until `deadline`, for the answer: the owner has then answered every request
// made before this one. False when there is no owner or no answer.
bool owner_answered(Display* display, std::chrono::steady_clock::time_point deadline) {
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == 0) {
        return false;
    }
    ::Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, clipboard, XInternAtom(display, "TARGETS", False),
                      XInternAtom(display, "ORVANE_PASTE_PROBE", False), probe, CurrentTime);
    XFlush(display);
    bool answered = false;
    while (!answered) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            answered =
                answered || (event.type == SelectionNotify && event.xselection.requestor == probe);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) {
            break;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}

// A paste shortcut sent to the focused window. It has been pasted once that
// window's client has read our clipboard text; the read of any other client
// (a clipboard manager's) is not its. A window that answers a ping has
// handled the keys: it has asked for the clipboard then, or will only once
// the answers to its earlier requests came (see after_answer), or never.
// One that cannot answer may read it whenever it next runs.
class XTestPaste final : public SentKeys {
  public:
    XTestPaste(SharedDisplay display, shell::clipboard::Mark mark, unsigned long focus,
               unsigned long target)
        : display_(std::move(display)), mark_(mark), focus_(focus), target_(target) {}

    Read wait_read(std::chrono::milliseconds limit) override {
        if (settled_) {
            return *settled_;
        }
        Display* display = display_.get();
        auto by_target = [&](unsigned long requestor) {
            return requestor != 0 && same_client(display, requestor, focus_);
        };
        using shell::clipboard::Outcome;
        auto read_until = [&](std::chrono::steady_clock::time_point deadline) {
            return shell::clipboard::wait_read(mark_, by_target, deadline);
        };
        // Sent once, at the first wait: the answer says the keys before it
        // were handled, whenever it comes.
        if (target_ != 0 && !ping_) {
            ping_.emplace(display, target_);
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        constexpr auto kSlice = std::chrono::milliseconds(50);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto until = std::min(now + kSlice, deadline);
            switch (read_until(until)) {
                case Outcome::Read:
                    return settle(Read::Confirmed);
                case Outcome::Ending:
                    return Read::NotYet;
                case Outcome::Replaced:
                    // Its read goes to another client now; only the answer
                    // to the ping can still tell that the keys were handled.
                    if (ping_) {
                        answered_ =
                            answered_ ||
                            ping_->answered(
                                std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
                    } else {
                        std::this_thread::sleep_until(until);
                    }
                    break;
                case Outcome::TimedOut:
                    break;
            }
            if (ping_ && (answered_ || ping_->answered(std::chrono::milliseconds(0)))) {
                answered_ = true;
                return settle(after_answer(deadline));
            }
            // A window that is gone reads nothing more.
            if (platform::x11::parent_of(display, focus_) == 0) {
                return settle(Read::Unknown);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return Read::NotYet;
            }
        }
    }

    bool concerns_focus() const override {
        return platform::x11::shared().use([&](Display* display) {
            if (display == nullptr) {
                return true;
            }
            auto focus = platform::x11::focus_window(display);
            return focus && same_client(display, *focus, focus_);
        });
    }

  private:
    // The window has handled the keys, and asked for the clipboard then if
    // it reads it at all. A toolkit may read in rounds, each asked once the
    // answer to the one before arrived (a text view asks for its own format,
    // then for the list of formats, then for text). Each round here lets the
    // clipboard's owner, us or another client, answer every request made
    // before, and the window handle the answer: its next request, if any, is
    // then made.
    Read after_answer(std::chrono::steady_clock::time_point deadline) {
        Display* display = display_.get();
        auto by_target = [&](unsigned long requestor) {
            return requestor != 0 && same_client(display, requestor, focus_);
        };
        using shell::clipboard::Outcome;
        constexpr int kRounds = 3;
        for (int round = 0; round < kRounds; ++round) {
            switch (
                shell::clipboard::wait_read(mark_, by_target, std::chrono::steady_clock::now())) {
                case Outcome::Read:
                    return Read::Confirmed;
                case Outcome::Ending:
                    return Read::NotYet;
                default:
                    break;
            }
            if (!owner_answered(display, deadline)) {
                break;  // no owner, or one that does not answer: nothing more to read
            }
            ping_.reset();
            ping_.emplace(display, target_);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ping_->answered(left)) {
                return Read::NotYet;
            }
        }
        // The owner answers the last request too before it is looked for.
        owner_answered(display, deadline);
        auto last = shell::clipboard::wait_read(mark_, by_target, std::chrono::steady_clock::now());
        return last == Outcome::Read     ? Read::Confirmed
               : last == Outcome::Ending ? Read::NotYet
                                         : Read::Unknown;
    }

    Read settle(Read read) {
        if (read == Read::NotYet) {
            return read;
        }
        settled_ = read;
        ping_.reset();
        if (read == Read::Confirmed) {
            shell::clipboard::seen_read(mark_.offer);
        }
        return read;
    }

    SharedDisplay display_;
    shell::clipboard::Mark mark_;
    unsigned long focus_;
    unsigned long target_;
    std::optional<Ping> ping_;
    bool answered_ = false;
    std::optional<Read> settled_;
};

// Reads the events waiting on `display`, handing each raw key event of the
// XInput extension (major opcode `opcode`) to `use`.
template <class Fn>
void drain_raw_keys(Display* display, int opcode, Fn&& use) {
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == opcode &&
            XGetEventData(display, &ev.xcookie)) {
            use(ev.xcookie.evtype, *static_cast<const XIRawEvent*>(ev.xcookie.data));
            XFreeEventData(display, &ev.xcookie);
        }
    }
}

// Keys we pressed again for the user go up on our device too once the user
// lets go of them on the keyboard; otherwise our device would hold them, and
// another program's press of the same key through XTest would only repeat
// it. Watched on a thread of its own with a connection of its own.
void follow_user_releases(std::set<unsigned> codes) {
    std::thread([codes = std::move(codes)]() mutable {
        pthread_setname_np(pthread_self(), "key-follow");
        auto connection = platform::x11::open();
        if (!connection) {
            return;
        }
        Display* display = connection.get();
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
            return;
        }
        // The user's release wakes us at once; the keyboard's own state is
        // read again now and then in case one was missed.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        auto xtest = shell::x11::xtest_devices(display);
        auto let_go = [&](unsigned code) {
            if (codes.erase(code) != 0) {
                send_key(display, code, False);
            }
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
        bool check = true;
        while (!codes.empty() && std::chrono::steady_clock::now() < until) {
            if (check) {
                auto held = device_keys_down(display, /*synthetic=*/false);
                for (unsigned code : std::set<unsigned>(codes)) {
                    if (!held.contains(code)) {
                        let_go(code);
                    }
                }
            }
            XFlush(display);
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            check = poll(&fd, 1, 250) == 0;
            drain_raw_keys(display, opcode, [&](int type, const XIRawEvent& raw) {
                if (type == XI_RawKeyRelease && !xtest.contains(raw.sourceid)) {
                    let_go(static_cast<unsigned>(raw.detail));
                }
            });
        }
        XSync(display, False);
    }).detach();
}

// The keys let go of before a text is typed.
struct HeldKeys {
    std::vector<unsigned> down;                // down on the keyboard as the server saw it
    std::vector<unsigned> by_another_program;  // held by another program through XTest
};

class XTestSynthesiser final : public Synthesiser {
  public:
    explicit XTestSynthesiser(SharedDisplay display) : display_(std::move(display)) {}

    ~XTestSynthesiser() override {
        for (auto code : held_) {
            send_key(display_.get(), code, False);
        }
        if (own_events_) {
            other_releases();
        }
        XSync(display_.get(), False);
    }

    std::unique_ptr<SentKeys> type(std::string_view text) override {
        Display* display = display_.get();
        const auto started = std::chrono::steady_clock::now();
        check_target();
        auto& lender = KeyLender::instance();
        auto lent = lender.lock();
        Xkb xkb = fetch_map(display);
        if (!xkb) {
            throw SynthError("cannot read the keyboard map");
        }
        KeymapView view = view_of(display, xkb.get(), keys_down(display));
        KeyPlan plan;
        try {
            // Lent keys whose characters this text does not use may take others.
            std::u32string chars = decode_utf8(text);
            std::set<char32_t> needed(chars.begin(), chars.end());
            for (auto code : lender.reclaimable(needed, std::chrono::steady_clock::now())) {
                std::erase_if(view.keys,
                              [code](const auto& k) { return k.second.keycode == code; });
                view.spare.push_back(code);
            }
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

        // The window that is to say when it has read the strokes.
        const unsigned long target = target_ ? *target_ : ping_target(display);
        if (!plan.slots.empty()) {
            lender.lend(plan.slots, target);
            try {
                verify(plan);
            } catch (const SynthError&) {
                std::vector<std::uint8_t> codes;
                for (const auto& slot : plan.slots) {
                    codes.push_back(slot.keycode);
                }
                lender.restore(codes);
                throw;
            }
        }
        const auto planned = std::chrono::steady_clock::now();
        timings_.plan = std::chrono::duration_cast<std::chrono::microseconds>(planned - started);
        std::set<std::uint8_t> on_lent_keys;
        for (const KeyChoice& stroke : plan.strokes) {
            if (lender.lent(stroke.keycode)) {
                on_lent_keys.insert(stroke.keycode);
            }
        }

        HeldKeys released;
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
                    send_key(display, shift, stroke.shift ? True : False);
                    shift_down = stroke.shift;
                }
                send_key(display, stroke.keycode, True);
                send_key(display, stroke.keycode, False);
            }
            if (shift_down) {
                send_key(display, shift, False);
            }
            if (caps_locked) {
                XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
            }
            XSync(display, False);
        }
        press_still_held(released);
        timings_.typing = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - planned);
        // Text number 0: no lent key to keep; the answer only tells when the
        // window has the text.
        std::uint64_t number = 0;
        if (!on_lent_keys.empty()) {
            number = lender.next_text();
            lender.used(on_lent_keys, number, target);
        }
        lent.unlock();
        return std::make_unique<XTestSentKeys>(display_, number, target);
    }

    TypeTimings timings() const override { return timings_; }

    bool target_confirms() override {
        target_ = ping_target(display_.get());
        return *target_ != 0;
    }

    std::unique_ptr<SentKeys> watch_paste() override {
        auto mark = shell::clipboard::mark();
        auto focus = platform::x11::focus_window(display_.get());
        if (mark.offer == 0 || !focus) {
            return nullptr;  // not our text, or no window to read it
        }
        return std::make_unique<XTestPaste>(display_, mark, *focus, ping_target(display_.get()));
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
            send_key(display, code, True);
            held_.insert(code);
        }
        if (direction != Direction::Press) {
            send_key(display, code, False);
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
    // what the typed keys mean, so they are released first, whether the
    // keyboard, another program through XTest or this process holds them.
    // Answers the keys that were down, and those another program held.
    HeldKeys release_held_keys() {
        Display* display = display_.get();
        auto down = keys_down(display);
        auto synthetic = device_keys_down(display, /*synthetic=*/true);
        bool another_holds = std::any_of(synthetic.begin(), synthetic.end(), [](unsigned code) {
            return !OwnHeldKeys::instance().contains(code);
        });
        if (another_holds) {
            // The other program may let go while we type; watched from before
            // the keys are read again, so that no release falls in between.
            watch_other_releases();
            down = keys_down(display);
            synthetic = device_keys_down(display, /*synthetic=*/true);
        }
        HeldKeys released;
        for (unsigned code = 8; code < 256; ++code) {
            bool is_down = (down[code / 8] >> (code % 8)) & 1;
            if (synthetic.contains(code) && !OwnHeldKeys::instance().contains(code)) {
                released.by_another_program.push_back(code);
            }
            if (is_down || synthetic.contains(code)) {
                send_key(display, code, False);
            }
            if (is_down) {
                released.down.push_back(code);
            }
        }
        XSync(display, False);
        return released;
    }

    // The keys the user still holds go down again, so that the focused
    // window and the server agree with the keyboard once more; so do those
    // another program held through XTest, which it will release itself.
    void press_still_held(HeldKeys released) {
        if (own_events_) {
            std::erase_if(released.by_another_program, [let_go = other_releases()](unsigned code) {
                return let_go.contains(code);
            });
        }
        if (released.down.empty() && released.by_another_program.empty()) {
            return;
        }
        auto held = device_keys_down(display_.get(), /*synthetic=*/false);
        Xkb xkb = fetch_map(display_.get());
        auto is_modifier = [&](unsigned code) {
            return xkb && xkb->map->modmap != nullptr && xkb->map->modmap[code] != 0;
        };
        // Modifiers first, so that a key held with them means what it meant.
        std::set<unsigned> pressed;
        std::set<unsigned> pressed_for_another;
        for (bool modifiers : {true, false}) {
            for (unsigned code : released.by_another_program) {
                if (is_modifier(code) == modifiers) {
                    press_for_another_program(display_.get(), code);
                    pressed_for_another.insert(code);
                }
            }
            for (unsigned code : released.down) {
                if (held.contains(code) && is_modifier(code) == modifiers &&
                    !pressed_for_another.contains(code)) {
                    send_key(display_.get(), code, True);
                    pressed.insert(code);
                }
            }
        }
        XSync(display_.get(), False);
        if (!pressed.empty()) {
            follow_user_releases(std::move(pressed));
        }
    }

    // From now on, the raw key releases of the XTest devices reach this
    // connection, and our own are told from the other programs'.
    void watch_other_releases() {
        Display* display = display_.get();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        own_events_.emplace();
    }

    // The keys another program let go of through XTest since the watch
    // began; the watch ends.
    std::set<unsigned> other_releases() {
        Display* display = display_.get();
        XSync(display, False);
        int opcode = 0;
        int event = 0;
        int error = 0;
        XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
        auto xtest = shell::x11::xtest_devices(display);
        std::set<unsigned> let_go;
        drain_raw_keys(display, opcode, [&](int type, const XIRawEvent& raw) {
            auto code = static_cast<unsigned>(raw.detail);
            if (type == XI_RawKeyRelease && xtest.contains(raw.sourceid) &&
                !own_events_->ours(code, false, true)) {
                let_go.insert(code);
            }
        });
        unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof none, none};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        own_events_.reset();
        return let_go;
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
    TypeTimings timings_;
    // The window asked to say when it has read the strokes, once looked up.
    std::optional<unsigned long> target_;
    // Our own events, told apart while another program's releases are
    // watched (see release_held_keys); empty otherwise.
    std::optional<shell::SentKeyLog::Reader> own_events_;
};

}  // namespace

std::set<unsigned> device_keys_down(Display* display, bool synthetic) {
    std::set<unsigned> down;
    auto xtest = shell::x11::xtest_devices(display);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard || xtest.contains(devices[i].deviceid) != synthetic) {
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
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    XIFreeDeviceInfo(devices);
    return down;
}

void restore_lent_keys() {
    auto& lender = KeyLender::instance();
    auto guard = lender.lock();
    lender.restore_all();
}

void keep_lent_keys_record(const std::filesystem::path& file) {
    std::vector<RecordedKey> recorded;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            recorded = parse_record(std::string((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>()));
        }
    }
    auto& lender = KeyLender::instance();
    auto guard = lender.lock();
    // The windows that had strokes on keys kept lent, each with the text
    // number its keys are kept under.
    std::map<unsigned long, std::uint64_t> unread;
    if (!recorded.empty()) {
        auto connection = platform::x11::open();
        if (!connection) {
            // Kept for a start that can reach the display.
            std::fprintf(stderr, "[insertion] lent keys: cannot open the X display\n");
            return;
        }
        Display* display = connection.get();
        const auto now = std::chrono::steady_clock::now();
        for (auto& key : recorded) {
            // A key another program has mapped since is that program's now.
            if (key.saved.empty() || !same_symbols(symbols_of(display, key.keycode), key.lent)) {
                continue;
            }
            // Strokes that may still be unread keep their key as in a run: a
            // record of an older run, or a time ahead of the clock (the
            // machine started again since), says nothing of them.
            const std::chrono::steady_clock::time_point last_use{
                std::chrono::milliseconds(key.used_ms.value_or(0))};
            if (key.used_ms && last_use <= now && now - last_use < kUnreadRestore) {
                auto [number, added] = unread.try_emplace(key.window, 0);
                if (added) {
                    number->second = lender.next_text();
                }
                lender.adopt(key, last_use, number->second);
                continue;
            }
            XChangeKeyboardMapping(display, key.keycode, static_cast<int>(key.saved.size()),
                                   key.saved.data(), 1);
        }
        XSync(display, False);
    }
    lender.keep_record(file);
    guard.unlock();
    // A window that can say it read them is asked, off the caller's thread,
    // until the longer spell is over; the keys go back a quiet spell after.
    for (auto [window, text] : unread) {
        if (window == 0) {
            continue;
        }
        std::thread([window, text] {
            pthread_setname_np(pthread_self(), "key-read-check");
            auto connection = platform::x11::open();
            if (connection && Ping(connection.get(), window).answered(kUnreadRestore)) {
                KeyLender::instance().read(text);
            }
        }).detach();
    }
}

KeymapView read_keymap(Display* display) {
    Xkb xkb = fetch_map(display);
    if (!xkb) {
        return {};
    }
    return view_of(display, xkb.get(), keys_down(display));
}

std::unique_ptr<Synthesiser> create_xtest_synthesiser() {
    return std::make_unique<XTestSynthesiser>(IdleConnection::instance().take());
}

}  // namespace orvane::insertion
