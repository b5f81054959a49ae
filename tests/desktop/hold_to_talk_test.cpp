// Hold-to-talk and global shortcuts on the real test display, keys driven
// through XTest from a connection of the test's own: the X11 hold-listener
// worker, the global-shortcut service, and both as the pages see them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "hold_listener/hold_listener.h"
#include "shell/app.h"
#include "shell/global_shortcuts.h"
#include "shell/main_thread.h"
#include "support/app_main.h"
#include "support/webview.h"
// Xlib last: its macros clash with the toolkit headers.
#include "support/xtest.h"

using orvane::HoldListenerState;
using orvane::testing::main_view;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;
using orvane::testing::XKeys;
namespace hl = orvane::hold_listener;

namespace {

// Key positions.
constexpr const char* kAlt = "LALT";
constexpr const char* kShift = "LFSH";
constexpr const char* kCtrl = "LCTL";
// These are XKB key names, which give a place on the keyboard and not a letter: AC03 is the third
// letter key of the home row, D on a US layout. The combinations spelled in the tests therefore
// count on that layout.
constexpr const char* kD = "AC03";
constexpr const char* kK = "AC08";
constexpr const char* kL = "AC09";
constexpr const char* kJ = "AC07";
constexpr const char* kE = "AD03";

// Compared with the recorded text byte for byte, so a trigger payload must hold the phase and no
// other field.
const std::string kPress = R"(hold_listener:trigger {"phase":"press"})";
const std::string kRelease = R"(hold_listener:trigger {"phase":"release"})";

// Cuts the one field that varies between runs. The pattern takes the comma before it too, so
// {"combo":"L","phase":"release","durationMs":42} becomes {"combo":"L","phase":"release"}.
std::string without_duration(std::string event) {
    static const std::regex duration(R"(,"durationMs":\d+)");
    return std::regex_replace(event, duration, "");
}

// Events as the pages would receive them: name and payload bytes.
struct Recorder {
    // The bound callback keeps a pointer to this object, so a Recorder has to stay where it was
    // built. The parameter hides the member and has been moved from by the time the body runs,
    // hence this->sink.
    explicit Recorder(std::shared_ptr<hl::EventSink> sink) : sink(std::move(sink)) {
        this->sink->bind([this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload.dump());
            changed.notify_all();
        });
    }
    // Closes the sink before the mutex and the event list that its callback uses are destroyed.
    ~Recorder() { sink->close(); }
    // Waits (bounded) until the latest event, durations left out, is `last`.
    std::vector<std::string> wait_for_last(const std::string& last) {
        // The same lock covers the wait and the copy that is returned, so no event can slip in
        // between. After ten seconds the events so far are returned even if the last one differs,
        // and the caller has to check.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return !events.empty() && without_duration(events.back()) == last;
        });
        return events;
    }

    std::shared_ptr<hl::EventSink> sink;
    // Guards events, which the sink's callback fills while a test waits on changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

// The trigger events among `events`.
std::vector<std::string> triggers(const std::vector<std::string>& events) {
    std::vector<std::string> found;
    for (const auto& event : events) {
        if (event.starts_with("hold_listener:trigger ")) {
            found.push_back(event);
        }
    }
    return found;
}

// A fence: with capture on, once the capture of a tap of L comes back,
// everything the worker saw before it has been emitted. Answers the trigger
// events from before the fence.
std::vector<std::string> triggers_before_fence(HoldListenerState& state, Recorder& recorder,
                                               XKeys& keys) {
    // Works whether or not a combination is armed, which lets a test that expects no trigger
    // finish without waiting for a timeout. The capture events themselves are filtered out of the
    // answer.
    EXPECT_EQ(hl::start_capture(state), std::nullopt);
    keys.tap(kL);
    const std::string fence = R"(hold_listener:capture {"combo":"L","phase":"release"})";
    auto events = recorder.wait_for_last(fence);
    EXPECT_EQ(without_duration(events.back()), fence);
    EXPECT_EQ(hl::stop_capture(state), std::nullopt);
    return triggers(events);
}

class HoldListenerX11 : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order: the keys go first, then the recorder closes the
    // sink, and the listener state goes last.
    HoldListenerState state;  // the real X11 listener
    Recorder recorder{state.sink};
    XKeys keys;
};

TEST_F(HoldListenerX11, AHeldCombinationGivesOnePressAndOneRelease) {
    ASSERT_EQ(hl::arm(state, "Alt+D"), std::nullopt);
    keys.press(kAlt);
    keys.press(kD);
    keys.press(kD);  // the same key down again, as an autorepeat would
    keys.press(kD);
    keys.release(kD);
    keys.release(kAlt);
    // Four presses of two keys still give one pair: the trigger follows the change from not held
    // to held, not the single key events.
    EXPECT_EQ(triggers_before_fence(state, recorder, keys),
              (std::vector<std::string>{kPress, kRelease}));
}

// The match is exact. Alt+D gives a press, adding Shift makes it Alt+Shift+D and gives a release,
// letting Shift go brings Alt+D back for a second press, and lifting D gives the last release.
TEST_F(HoldListenerX11, ShiftMidHoldReleasesAndLettingGoPressesAgain) {
    ASSERT_EQ(hl::arm(state, "Alt+D"), std::nullopt);
    keys.press(kAlt);
    keys.press(kD);
    keys.press(kShift);
    keys.release(kShift);
    keys.release(kD);
    keys.release(kAlt);
    EXPECT_EQ(triggers_before_fence(state, recorder, keys),
              (std::vector<std::string>{kPress, kRelease, kPress, kRelease}));
}

// Alt goes down before there is a worker to see it, so the worker has to learn from the server
// which keys are already down; counting key events alone would miss this hold.
TEST_F(HoldListenerX11, KeysAlreadyHeldWhenTheWorkerStartsCount) {
    keys.press(kAlt);
    ASSERT_EQ(hl::arm(state, "Alt+D"), std::nullopt);
    keys.press(kD);
    keys.release(kD);
    keys.release(kAlt);
    EXPECT_EQ(triggers_before_fence(state, recorder, keys),
              (std::vector<std::string>{kPress, kRelease}));
}

// Each of the six key changes gives one event. The combination grows through Ctrl, Ctrl+Shift and
// Ctrl+Shift+K, then stays at its largest while the keys come up, and the phase turns to release
// only when the last key is up.
TEST_F(HoldListenerX11, CaptureReportsTheLargestCombinationAndItsDuration) {
    ASSERT_EQ(hl::start_capture(state), std::nullopt);
    keys.press(kCtrl);
    keys.press(kShift);
    keys.press(kK);
    keys.release(kK);
    keys.release(kShift);
    keys.release(kCtrl);
    auto events = recorder.wait_for_last(
        R"(hold_listener:capture {"combo":"Ctrl+Shift+K","phase":"release"})");
    ASSERT_EQ(events.size(), 6u);
    const char* combos[] = {"Ctrl",         "Ctrl+Shift",   "Ctrl+Shift+K",
                            "Ctrl+Shift+K", "Ctrl+Shift+K", "Ctrl+Shift+K"};
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A recorded event is the name, a space and the payload, so the JSON starts after the
        // first space.
        auto payload = nlohmann::ordered_json::parse(events[i].substr(events[i].find(' ') + 1));
        EXPECT_TRUE(events[i].starts_with("hold_listener:capture {\"combo\":")) << events[i];
        EXPECT_EQ(payload["combo"], combos[i]);
        EXPECT_EQ(payload["phase"], i + 1 < events.size() ? "press" : "release");
        // Durations may repeat but not go back, as they count from the start of one capture.
        EXPECT_GE(payload["durationMs"].get<std::uint64_t>(), last);
        last = payload["durationMs"].get<std::uint64_t>();
    }
    EXPECT_EQ(hl::stop_capture(state), std::nullopt);
    // With nothing armed and the capture stopped, no reason is left to keep the worker.
    EXPECT_FALSE(state.worker.has_value());
}

TEST_F(HoldListenerX11, AfterDisarmNothingIsEmitted) {
    ASSERT_EQ(hl::arm(state, "Alt+D"), std::nullopt);
    ASSERT_EQ(hl::disarm(state), std::nullopt);
    EXPECT_FALSE(state.worker.has_value());
    keys.press(kAlt);
    keys.press(kD);
    keys.release(kD);
    keys.release(kAlt);
    // The fence starts a capture again after the disarm, so this also shows that the old
    // combination does not come back with it.
    EXPECT_EQ(triggers_before_fence(state, recorder, keys), std::vector<std::string>{});
}

// One refusal is for the platform and the other for the spelling. Both must leave Alt+D working,
// which the single press and release at the end show.
TEST_F(HoldListenerX11, FnIsRefusedAndTheArmedCombinationStays) {
    ASSERT_EQ(hl::arm(state, "Alt+D"), std::nullopt);
    auto error = hl::arm(state, "Fn");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("unsupported_platform:")) << *error;
    EXPECT_EQ(hl::arm(state, "Alt+Esc"), "invalid_combo:unsupported key");
    keys.press(kAlt);
    keys.tap(kD);
    keys.release(kAlt);
    EXPECT_EQ(triggers_before_fence(state, recorder, keys),
              (std::vector<std::string>{kPress, kRelease}));
}

// The service grabs Alt+K while the hold listener watches the same keys, and both must report the
// stroke: the listener cannot depend on ordinary key delivery, which a grab diverts.
TEST_F(HoldListenerX11, SeesKeysThatAnotherClientHasGrabbed) {
    std::vector<std::string> calls;
    orvane::shell::GlobalShortcuts service(
        [&](const std::string&, std::int64_t, const orvane::shell::Json& payload) {
            calls.push_back(payload.at("state").get<std::string>());
        });
    ASSERT_EQ(service.add("Alt+K", "main", 1), std::nullopt);
    ASSERT_EQ(hl::arm(state, "Alt+K"), std::nullopt);
    keys.press(kAlt);
    keys.tap(kK);
    keys.release(kAlt);
    // The grab holds the keyboard until the service has looked at the press.
    EXPECT_TRUE(spin_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"Pressed", "Released"}));
    EXPECT_EQ(triggers_before_fence(state, recorder, keys),
              (std::vector<std::string>{kPress, kRelease}));
}

// Caps Lock is remapped to act as Control, so a listener that went by key position would miss it.
// The combination has no ordinary key, which the hold listener accepts and the global shortcuts
// refuse.
TEST_F(HoldListenerX11, ModifiersAreKnownByWhatTheKeyDoes) {
    ASSERT_EQ(std::system("setxkbmap -option ctrl:nocaps"), 0);
    ASSERT_EQ(hl::arm(state, "Ctrl+Shift"), std::nullopt);
    keys.press("CAPS");  // a Control key now
    keys.press(kShift);
    keys.release(kShift);
    keys.release("CAPS");
    // Collected before the layout is reset, because the fence still needs the worker. The reset
    // comes before the comparison and clears every XKB option of the display, not just the one set
    // here.
    auto triggers = triggers_before_fence(state, recorder, keys);
    ASSERT_EQ(std::system("setxkbmap -option"), 0);
    EXPECT_EQ(triggers, (std::vector<std::string>{kPress, kRelease}));
}

// ---- The global-shortcut service ----

class GlobalShortcutsX11 : public ::testing::Test {
  protected:
    // Each call is kept as window, callback number and payload, for example main 7
    // {"shortcut":"Alt+D","id":2,"state":"Pressed"}.
    GlobalShortcutsX11()
        : service([this](const std::string& window, std::int64_t callback,
                         const orvane::shell::Json& payload) {
              calls.push_back(window + " " + std::to_string(callback) + " " + payload.dump());
          }) {}

    // Taps Ctrl+Shift+E, registered as the fence, and answers what came before it.
    std::vector<std::string> after_fence() {
        keys.press(kCtrl);
        keys.press(kShift);
        keys.tap(kE);
        keys.release(kShift);
        keys.release(kCtrl);
        // Waits for the fence's own release, the last call it causes; shortcuts tapped earlier
        // have been reported by then.
        EXPECT_TRUE(spin_until([&] {
            return !calls.empty() && calls.back().ends_with(R"("state":"Released"})") &&
                   calls.back().find("Ctrl+Shift+E") != std::string::npos;
        }));
        auto before = calls;
        // The last two calls are the fence's press and release. The size check keeps the unsigned
        // subtraction from wrapping if the wait failed with fewer calls.
        if (before.size() >= 2) {
            before.resize(before.size() - 2);
        }
        // Emptied so that a test can use the fence several times and count only the calls since
        // the last one.
        calls.clear();
        return before;
    }

    // The fence is registered first and takes id 1, which is why the tests see id 2 on the
    // shortcut they add next.
    void SetUp() override { ASSERT_EQ(service.add("Ctrl+Shift+E", "main", 99), std::nullopt); }

    // Declared before the service, so it exists before the callback can run and outlives it.
    std::vector<std::string> calls;
    orvane::shell::GlobalShortcuts service;
    XKeys keys;
};

TEST_F(GlobalShortcutsX11, AHeldShortcutCallsThePageOnPressAndRelease) {
    ASSERT_EQ(service.add("Alt+D", "main", 7), std::nullopt);
    EXPECT_EQ(std::get<bool>(service.contains("Alt+D")), true);
    // Lookup goes by the parsed combination, so the order of the parts does not matter.
    EXPECT_EQ(std::get<bool>(service.contains("D+Alt")), true);
    EXPECT_EQ(std::get<bool>(service.contains("Alt+K")), false);
    keys.press(kAlt);
    keys.press(kD);
    keys.press(kD);  // repeats of a held key
    keys.press(kD);
    keys.release(kD);
    keys.release(kAlt);
    EXPECT_EQ(after_fence(), (std::vector<std::string>{
                                 R"(main 7 {"shortcut":"Alt+D","id":2,"state":"Pressed"})",
                                 R"(main 7 {"shortcut":"Alt+D","id":2,"state":"Released"})"}));
}

// An X11 key grab matches the exact modifier state, and Caps Lock and Num Lock are part of it. A
// grab for plain Alt+D would stay silent while either lock is on.
TEST_F(GlobalShortcutsX11, LockKeysDoNotHideTheShortcut) {
    ASSERT_EQ(service.add("Alt+D", "main", 7), std::nullopt);
    for (const char* lock : {"CAPS", "NMLK"}) {
        keys.tap(lock);  // on
        keys.press(kAlt);
        keys.tap(kD);
        keys.release(kAlt);
        keys.tap(lock);  // off again
        // The lock is off again by now, so the fence runs in the normal state; the two calls are
        // the press and release made under the lock.
        EXPECT_EQ(after_fence().size(), 2u) << lock;
    }
}

TEST_F(GlobalShortcutsX11, UnregisteredShortcutsGoQuiet) {
    ASSERT_EQ(service.add("Alt+D", "main", 7), std::nullopt);
    EXPECT_EQ(service.remove("D+Alt"), std::nullopt);
    EXPECT_EQ(std::get<bool>(service.contains("Alt+D")), false);
    keys.press(kAlt);
    keys.tap(kD);
    keys.release(kAlt);
    EXPECT_EQ(after_fence(), std::vector<std::string>{});
    ASSERT_EQ(service.add("Alt+D", "main", 8), std::nullopt);  // free again
    EXPECT_EQ(service.remove("Alt+K"), std::nullopt);          // never registered
    // This drops the fence as well, so after_fence() cannot be used from here on.
    service.remove_all();
    EXPECT_EQ(std::get<bool>(service.contains("Ctrl+Shift+E")), false);
}

TEST_F(GlobalShortcutsX11, RefusalsAreWordedForTheInterface) {
    ASSERT_EQ(service.add("Alt+D", "main", 7), std::nullopt);
    // The duplicate is found by its meaning, but the message repeats the text as the caller wrote
    // it.
    EXPECT_EQ(service.add("D+Alt", "main", 8), "D+Alt is already registered");

    // Another client holds Ctrl+Shift+J.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // The grab is made on a second connection because X refuses a grab only when another client
    // already holds the same key and modifiers.
    XGrabKey(other, static_cast<int>(keys.code(kJ)), ControlMask | ShiftMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Makes the server process the grab before the service tries its own; Xlib would otherwise
    // leave the request in its buffer.
    XSync(other, False);
    EXPECT_EQ(service.add("Ctrl+Shift+J", "main", 9),
              "Ctrl+Shift+J is already registered by another application");
    // A refused shortcut must leave no entry behind, or the retry below would be turned away as a
    // duplicate.
    EXPECT_EQ(std::get<bool>(service.contains("Ctrl+Shift+J")), false);
    XCloseDisplay(other);
    EXPECT_EQ(service.add("Ctrl+Shift+J", "main", 9), std::nullopt);  // released with its client

    // The parts are case-sensitive, and Super and Meta count as the same modifier, so naming both
    // is a duplicate.
    const std::pair<const char*, const char*> cases[] = {
        {"Alt+d", "invalid shortcut 'Alt+d': unsupported key"},
        {"Alt++D", "invalid shortcut 'Alt++D': empty token"},
        {"Alt+D+K", "invalid shortcut 'Alt+D+K': multiple keys"},
        {"Super+Meta+K", "invalid shortcut 'Super+Meta+K': duplicate modifier"},
        {"Alt+Shift", "invalid shortcut 'Alt+Shift': a global shortcut needs a key"},
        {"Fn+K", "unsupported_platform:the Fn key never reaches X11"},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(service.add(text, "main", 1), error) << text;
    }
}

// ---- As the pages see them ----

TEST(HoldToTalkPages, TheArmedCombinationReachesThePage) {
    auto* view = main_view();
    ASSERT_TRUE(wait_loaded(view));
    // The page listens before it arms, so no trigger can be missed. The refused Fn comes last, and
    // the strokes below then show that Ctrl+Alt+D is still armed.
    ASSERT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__trigger = [];
        const handler = I.transformCallback(e => window.__trigger.push(e.payload));
        window.__listening = await I.invoke('plugin:event|listen', { event: 'hold_listener:trigger', handler });
        await I.invoke('hold_listener_arm', { combo: 'Ctrl+Alt+D' });
        try { await I.invoke('hold_listener_arm', { combo: 'Fn' }); return 'armed Fn'; }
        catch (e) { return e.startsWith('unsupported_platform:'); })"),
              "true");
    {
        XKeys keys;
        keys.press(kCtrl);
        keys.press(kAlt);
        keys.tap(kD);
        keys.release(kAlt);
        keys.release(kCtrl);
    }
    EXPECT_TRUE(spin_until([&] { return run_js(view, "return window.__trigger.length") == "2"; }));
    EXPECT_EQ(run_js(view, "return window.__trigger"),
              R"([{"phase":"press"},{"phase":"release"}])");
    // Undoes the arming and the listening, using the id kept on the window, because the next test
    // shares this page and its keyboard.
    EXPECT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        await I.invoke('hold_listener_disarm');
        await I.invoke('plugin:event|unlisten', { event: 'hold_listener:trigger', eventId: window.__listening });
        return true;)"),
              "true");
}

TEST(HoldToTalkPages, AGlobalShortcutCallsThePageHandler) {
    auto* view = main_view();
    ASSERT_TRUE(wait_loaded(view));
    // The second registration has to be rejected with the service's wording, and the lookup names
    // the modifiers in the other order.
    ASSERT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__shortcut = [];
        const handler = I.transformCallback(e => window.__shortcut.push(e));
        await I.invoke('plugin:global_shortcut|register', { shortcut: 'Ctrl+Alt+K', handler });
        let twice;
        try { await I.invoke('plugin:global_shortcut|register', { shortcut: 'Ctrl+Alt+K', handler }); }
        catch (e) { twice = e; }
        return [await I.invoke('plugin:global_shortcut|is_registered', { shortcut: 'Alt+Ctrl+K' }), twice];)"),
              R"([true,"Ctrl+Alt+K is already registered"])");
    {
        XKeys keys;
        keys.press(kCtrl);
        keys.press(kAlt);
        keys.tap(kK);
        keys.release(kAlt);
        keys.release(kCtrl);
    }
    EXPECT_TRUE(spin_until([&] { return run_js(view, "return window.__shortcut.length") == "2"; }));
    // The id is checked only for being an integer and the same in both calls, since its value
    // depends on what was registered earlier in this process.
    EXPECT_EQ(run_js(view, R"(
        const [a, b] = window.__shortcut;
        return [a.shortcut, a.state, b.shortcut, b.state, Number.isInteger(a.id) && a.id === b.id];)"),
              R"(["Ctrl+Alt+K","Pressed","Ctrl+Alt+K","Released",true])");
    // unregister_all runs with this shortcut already gone and must still succeed; a rejected call
    // would end the script before its answer.
    EXPECT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        await I.invoke('plugin:global_shortcut|unregister', { shortcut: 'Ctrl+Alt+K' });
        await I.invoke('plugin:global_shortcut|unregister_all');
        return await I.invoke('plugin:global_shortcut|is_registered', { shortcut: 'Ctrl+Alt+K' });)"),
              "false");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The page tests need the running app and its main view, so the tests run inside it.
    // GoogleTest has already taken its own flags out of argv.
    return orvane::testing::run_in_app(argv);
}
