#include "shell/global_shortcuts.h"

#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// After the toolkit headers: Xlib's macros would clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "shell/main_thread.h"
#include "shell/stops.h"
#include "shell/trace.h"
#include "shell/x11_keys.h"

namespace orvane::shell {
namespace {

// Catches the X errors of one display for the time of a few requests. Xlib
// has one error handler for the whole process; errors of other displays go on
// to the handler that was there before.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) {
        display_.store(display);
        code_.store(0);
        previous_ = XSetErrorHandler(&ErrorTrap::handler);
    }
    ~ErrorTrap() {
        XSetErrorHandler(previous_);
        display_.store(nullptr);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // The first error since the trap was set, after a round trip.
    int sync() {
        XSync(display_.load(), False);
        return code_.load();
    }

  private:
    static int handler(Display* display, XErrorEvent* event) {
        if (display == display_.load()) {
            int none = 0;
            code_.compare_exchange_strong(none, event->error_code);
            return 0;
        }
        return previous_ != nullptr ? previous_(display, event) : 0;
    }

    static inline std::atomic<Display*> display_{nullptr};
    static inline std::atomic<int> code_{0};
    static inline XErrorHandler previous_ = nullptr;
};

std::optional<unsigned> modifier_token(std::string_view token) {
    if (token == "Shift") {
        return GlobalCombo::Shift;
    }
    if (token == "Ctrl") {
        return GlobalCombo::Ctrl;
    }
    if (token == "Alt") {
        return GlobalCombo::Alt;
    }
    if (token == "Cmd" || token == "Meta" || token == "Super" || token == "CmdOrCtrl") {
        return GlobalCombo::Super;
    }
    return std::nullopt;
}

std::string invalid(std::string_view text, std::string_view reason) {
    return "invalid shortcut '" + std::string(text) + "': " + std::string(reason);
}

Json event_payload(const std::string& shortcut, std::int64_t id, bool pressed) {
    return Json{{"shortcut", shortcut}, {"id", id}, {"state", pressed ? "Pressed" : "Released"}};
}

// The live services, for the synthetic-input scopes. Main thread only.
std::vector<GlobalShortcuts*>& live_services() {
    static std::vector<GlobalShortcuts*> services;
    return services;
}

// Raw presses kept to match grabbed presses with: far more than can arrive
// between a press and its grabbed event.
constexpr std::size_t kRecentPresses = 1024;

}  // namespace

std::variant<GlobalCombo, std::string> parse_global_combo(std::string_view text) {
    GlobalCombo combo;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view token = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (token.empty()) {
            return invalid(text, "empty token");
        }
        if (token == "Fn") {
            return std::string("unsupported_platform:the Fn key never reaches X11");
        }
        if (auto modifier = modifier_token(token)) {
            if (combo.modifiers & *modifier) {
                return invalid(text, "duplicate modifier");
            }
            combo.modifiers |= *modifier;
        } else if (x11::position_of_key(token)) {
            if (!combo.key.empty()) {
                return invalid(text, "multiple keys");
            }
            combo.key = std::string(token);
        } else {
            return invalid(text, "unsupported key");
        }
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    if (combo.key.empty()) {
        return invalid(text, "a global shortcut needs a key");
    }
    return combo;
}

GlobalShortcuts::GlobalShortcuts(Deliver deliver) : deliver_(std::move(deliver)) {
    live_services().push_back(this);
}

GlobalShortcuts::~GlobalShortcuts() {
    std::erase(live_services(), this);
    *alive_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_reader();
    if (reader_.joinable()) {
        reader_.join();
    }
    if (wake_fd_ >= 0) {
        close(wake_fd_);
    }
    if (display_ != nullptr) {
        XCloseDisplay(display_);  // the server drops our grabs with the connection
    }
}

void GlobalShortcuts::wake_reader() {
    if (wake_fd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    }
}

void GlobalShortcuts::read_events() {
    pthread_setname_np(pthread_self(), "global-shortcuts");
    int fd = ConnectionNumber(display_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            dispatch();
            deliver_pending();
        }
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        poll(fds.data(), fds.size(), -1);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
        }
    }
}

void GlobalShortcuts::deliver_pending() {
    for (auto& call : pending_calls_) {
        post_main([deliver = deliver_, alive = alive_, call = std::move(call)] {
            if (*alive) {
                deliver(call.window, call.callback, call.payload);
            }
        });
    }
    pending_calls_.clear();
}

std::optional<std::string> GlobalShortcuts::connect() {
    if (display_ != nullptr) {
        return std::nullopt;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::string("unsupported_platform:cannot open the X display");
    }
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return std::string("unsupported_platform:the X display has no XInput 2.1");
    }
    // A held key then gives one press and one release instead of a stream of
    // release-press pairs.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    keycode_names_ = x11::keycode_names(display);
    if (keycode_names_.empty()) {
        XCloseDisplay(display);
        return std::string("unsupported_platform:the X server gives no XKB key names");
    }
    auto mask_of = [display](KeySym keysym, unsigned fallback) {
        unsigned mask = XkbKeysymToModifiers(display, keysym);
        return mask != 0 ? mask : fallback;
    };
    alt_mask_ = mask_of(XK_Alt_L, Mod1Mask);
    super_mask_ = mask_of(XK_Super_L, Mod4Mask);
    num_lock_mask_ = mask_of(XK_Num_Lock, Mod2Mask);
    // Raw key events tell where each key came from, whoever has the focus or
    // a grab; hierarchy changes tell when XTest devices come and go.
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_bits, XI_RawKeyPress);
    XISetMask(raw_bits, XI_RawKeyRelease);
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy_bits, XI_HierarchyChanged);
    XIEventMask masks[] = {{XIAllMasterDevices, sizeof raw_bits, raw_bits},
                           {XIAllDevices, sizeof hierarchy_bits, hierarchy_bits}};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
    xtest_devices_ = x11::xtest_devices(display);
    sent_ = SentKeyLog::Reader();
    continues_ = continues();
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        XCloseDisplay(display);
        return std::string("register: cannot create an event descriptor");
    }
    display_ = display;
    reader_ = std::thread([this] { read_events(); });
    return std::nullopt;
}

std::optional<std::string> GlobalShortcuts::add(const std::string& text, const std::string& window,
                                                std::int64_t callback) {
    auto parsed = parse_global_combo(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    auto& combo = std::get<GlobalCombo>(parsed);
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
        if (registration.combo == combo) {
            return text + " is already registered";
        }
    }
    if (auto error = connect()) {
        return error;
    }
    unsigned keycode = x11::keycode_at(keycode_names_, *x11::position_of_key(combo.key));
    if (keycode == 0) {
        return "register " + text + ": the keyboard has no such key";
    }
    unsigned mask = 0;
    mask |= (combo.modifiers & GlobalCombo::Shift) ? ShiftMask : 0;
    mask |= (combo.modifiers & GlobalCombo::Ctrl) ? ControlMask : 0;
    mask |= (combo.modifiers & GlobalCombo::Alt) ? alt_mask_ : 0;
    mask |= (combo.modifiers & GlobalCombo::Super) ? super_mask_ : 0;
    Registration registration{combo, text, next_id_, window, callback, keycode, mask};
    int error = 0;
    {
        ErrorTrap trap(display_);
        grab(registration);
        error = trap.sync();
    }
    if (error != 0) {
        ungrab(registration);
        if (error == BadAccess) {
            return text + " is already registered by another application";
        }
        char description[128] = {};
        XGetErrorText(display_, error, description, sizeof description);
        return "register " + text + ": " + description;
    }
    ++next_id_;
    registrations_.push_back(std::move(registration));
    wake_reader();
    // Grabbed from here on: what a test waits for before it presses the keys.
    trace("global shortcut registered " + text);
    return std::nullopt;
}

void GlobalShortcuts::grab(const Registration& registration) {
    ::Window root = DefaultRootWindow(display_);
    // The same combination with Caps Lock and Num Lock on. Both modes are
    // asynchronous: the keyboard never waits for this process, which may be
    // stopped or swapped out when the user presses the combination.
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, LockMask | num_lock_mask_}) {
        XGrabKey(display_, static_cast<int>(registration.keycode), registration.mask | locks, root,
                 False, GrabModeAsync, GrabModeAsync);
    }
}

void GlobalShortcuts::ungrab(const Registration& registration) {
    ErrorTrap trap(display_);
    ::Window root = DefaultRootWindow(display_);
    for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, LockMask | num_lock_mask_}) {
        XUngrabKey(display_, static_cast<int>(registration.keycode), registration.mask | locks,
                   root);
    }
    trap.sync();
}

std::optional<std::string> GlobalShortcuts::remove(const std::string& text) {
    auto parsed = parse_global_combo(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    auto& combo = std::get<GlobalCombo>(parsed);
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->combo == combo) {
            ungrab(*it);
            registrations_.erase(it);
            break;
        }
    }
    wake_reader();
    return std::nullopt;
}

void GlobalShortcuts::remove_all() {
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
        ungrab(registration);
    }
    registrations_.clear();
    wake_reader();
}

std::variant<bool, std::string> GlobalShortcuts::contains(const std::string& text) const {
    auto parsed = parse_global_combo(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
        if (registration.combo == std::get<GlobalCombo>(parsed)) {
            return true;
        }
    }
    return false;
}

void GlobalShortcuts::dispatch() {
    if (display_ == nullptr) {
        return;
    }
    if (auto now = continues(); now != continues_) {
        continues_ = now;
        // The program was stopped: everything the server has sent until now
        // came while it could not run. A shortcut pressed and let go of
        // meanwhile was over before the program saw it, and calls nothing.
        XSync(display_, False);
        const std::size_t first = pending_calls_.size();
        while (XQLength(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        drop_ended_presses(first);
    }
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
}

void GlobalShortcuts::drop_ended_presses(std::size_t first) {
    auto id_of = [](const Call& call) { return call.payload.at("id").get<std::int64_t>(); };
    auto pressed = [](const Call& call) { return call.payload.at("state") == "Pressed"; };
    for (std::size_t i = first; i < pending_calls_.size();) {
        auto released = pending_calls_.end();
        if (pressed(pending_calls_[i])) {
            released =
                std::find_if(pending_calls_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             pending_calls_.end(), [&](const Call& call) {
                                 return id_of(call) == id_of(pending_calls_[i]) && !pressed(call);
                             });
        }
        if (released == pending_calls_.end()) {
            ++i;
            continue;
        }
        pending_calls_.erase(released);
        pending_calls_.erase(pending_calls_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool GlobalShortcuts::any_pressed() const {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [](const Registration& r) { return r.pressed; });
}

void GlobalShortcuts::on_raw_key(int source, unsigned keycode, unsigned long time, bool pressed) {
    // Only our own typing counts as synthetic here; other programs' keys are
    // the user's.
    bool synthetic = sent_.ours(keycode, pressed, xtest_devices_.contains(source));
    if (pressed) {
        raw_presses_.push_back({keycode, time, synthetic});
        if (raw_presses_.size() > kRecentPresses) {
            raw_presses_.pop_front();
        }
        return;
    }
    if (!synthetic) {
        release_key(keycode);
    }
    // A release of ours is our typing letting go of keys the user still holds.
}

void GlobalShortcuts::release_key(unsigned keycode) {
    // The release ends the press of that key, whatever modifiers are left by now.
    for (auto& registration : registrations_) {
        if (registration.keycode == keycode && registration.pressed) {
            registration.pressed = false;
            pending_calls_.push_back({registration.window, registration.callback,
                                      event_payload(registration.text, registration.id, false)});
        }
    }
    if (holding_keyboard_ && !any_pressed()) {
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
        holding_keyboard_ = false;
    }
}

void GlobalShortcuts::handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
        XGetEventData(display_, &event.xcookie)) {
        const XGenericEventCookie& cookie = event.xcookie;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            on_raw_key(raw->sourceid, static_cast<unsigned>(raw->detail), raw->time,
                       cookie.evtype == XI_RawKeyPress);
        } else if (cookie.evtype == XI_HierarchyChanged) {
            xtest_devices_ = x11::xtest_devices(display_);
        }
        XFreeEventData(display_, &event.xcookie);
        return;
    }
    if (event.type == KeyRelease) {
        // While our grab holds the keyboard, the server sends us no raw events
        // but the keys themselves; our own typing never runs under the grab.
        release_key(event.xkey.keycode);
        return;
    }
    if (event.type != KeyPress) {
        return;
    }
    unsigned keycode = event.xkey.keycode;
    bool synthetic = false;
    for (auto it = raw_presses_.rbegin(); it != raw_presses_.rend(); ++it) {
        if (it->keycode == keycode && it->time == event.xkey.time) {
            synthetic = it->synthetic;
            break;
        }
    }
    if (synthetic) {
        // Ours, such as a key the user holds pressed again after our typing:
        // it fires nothing.
        return;
    }
    unsigned mods = event.xkey.state & (ShiftMask | ControlMask | alt_mask_ | super_mask_);
    for (auto& registration : registrations_) {
        if (registration.keycode == keycode && registration.mask == mods) {
            holding_keyboard_ = true;
            if (!registration.pressed) {  // a held key's repeats change nothing
                registration.pressed = true;
                pending_calls_.push_back({registration.window, registration.callback,
                                          event_payload(registration.text, registration.id, true)});
            }
            break;
        }
    }
    return;
}

void GlobalShortcuts::before_synthetic_input() {
    mutex_.lock();  // held until after_synthetic_input
    if (display_ == nullptr) {
        return;
    }
    dispatch();
    // Our strokes must reach the focused window, not a grab of ours: the
    // combinations are let go of for the scope, and taken again at its end.
    ErrorTrap trap(display_);
    if (holding_keyboard_) {
        XUngrabKeyboard(display_, CurrentTime);
    }
    ::Window root = DefaultRootWindow(display_);
    for (const auto& registration : registrations_) {
        for (unsigned locks : {0u, unsigned(LockMask), num_lock_mask_, LockMask | num_lock_mask_}) {
            XUngrabKey(display_, static_cast<int>(registration.keycode), registration.mask | locks,
                       root);
        }
    }
    trap.sync();
}

void GlobalShortcuts::after_synthetic_input() {
    std::lock_guard lock(mutex_, std::adopt_lock);
    if (display_ == nullptr) {
        return;
    }
    {
        ErrorTrap trap(display_);
        for (const auto& registration : registrations_) {
            grab(registration);
        }
        if (trap.sync() != 0) {
            std::fprintf(stderr, "[global-shortcuts] a shortcut could not be grabbed again\n");
        }
    }
    // The raw events of the strokes, read now, are known as ours. A shortcut
    // still held is not given the keyboard again: an active grab would take
    // every key on the desktop until this process read the release, and it
    // may be stopped before then. Its release comes as a raw event.
    dispatch();
    deliver_pending();
    wake_reader();
}

SyntheticInputScope::SyntheticInputScope() {
    for (auto* service : live_services()) {
        service->before_synthetic_input();
    }
}

SyntheticInputScope::~SyntheticInputScope() {
    for (auto* service : live_services()) {
        service->after_synthetic_input();
    }
}

// ---- The service ----

namespace {

std::string text_arg(const Invocation& call, const char* key) {
    auto found = call.args.find(key);
    if (!call.args.is_object() || found == call.args.end() || !found->is_string()) {
        throw std::invalid_argument(std::string("missing string argument `") + key + "`");
    }
    return found->get<std::string>();
}

}  // namespace

void install_global_shortcuts(App& app) {
    auto service = std::make_shared<GlobalShortcuts>(
        [&app](const std::string& window, std::int64_t callback, const Json& payload) {
            app.call_back(window, callback, payload);
        });
    app.add_operation("global_shortcut|register", [service](App&, Invocation& call) {
        std::string shortcut = text_arg(call, "shortcut");
        auto handler = call.args.find("handler");
        if (handler == call.args.end() || !handler->is_number_integer()) {
            throw std::invalid_argument("missing callback argument `handler`");
        }
        if (auto error = service->add(shortcut, call.window, handler->get<std::int64_t>())) {
            call.responder->reject(*error);
        } else {
            call.responder->resolve(nullptr);
        }
    });
    app.add_operation("global_shortcut|unregister", [service](App&, Invocation& call) {
        if (auto error = service->remove(text_arg(call, "shortcut"))) {
            call.responder->reject(*error);
        } else {
            call.responder->resolve(nullptr);
        }
    });
    app.add_operation("global_shortcut|unregister_all", [service](App&, Invocation& call) {
        service->remove_all();
        call.responder->resolve(nullptr);
    });
    app.add_operation("global_shortcut|is_registered", [service](App&, Invocation& call) {
        auto answer = service->contains(text_arg(call, "shortcut"));
        if (auto* error = std::get_if<std::string>(&answer)) {
            call.responder->reject(*error);
        } else {
            call.responder->resolve(std::get<bool>(answer));
        }
    });
}

}  // namespace orvane::shell
