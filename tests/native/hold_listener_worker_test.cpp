// The hold-listener worker on a fake keyboard, and the four operations with
// an injectable worker starter.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <regex>

#include "hold_listener/hold_listener.h"
#include "hold_listener/x11_source.h"
#include "support/eventually.h"
#include "support/fake_keyboard.h"

namespace {

using orvane::testing::eventually;

using namespace orvane::hold_listener;
using orvane::HoldListenerState;
using orvane::testing::FakeKeyboard;
using orvane::testing::FakeSource;

constexpr unsigned kAlt = 64;
constexpr unsigned kShift = 50;
constexpr unsigned kCtrl = 37;
constexpr unsigned kD = 40;
constexpr unsigned kK = 45;
// Has no entry in the roles of make_keyboard, which is what makes it a key without a name.
constexpr unsigned kUnnamed = 135;

std::shared_ptr<FakeKeyboard> make_keyboard() {
    auto keyboard = std::make_shared<FakeKeyboard>();
    // Each role is a key name or a modifier, with the other half empty. The keycodes only need to
    // agree with the constants above.
    keyboard->roles = {{kAlt, {std::nullopt, Modifier::Alt}},
                       {kShift, {std::nullopt, Modifier::Shift}},
                       {kCtrl, {std::nullopt, Modifier::Ctrl}},
                       {kD, {"D", std::nullopt}},
                       {kK, {"K", std::nullopt}}};
    return keyboard;
}

// Events as the pages would receive them: name and payload bytes. Closes
// the sink when it goes, so that no worker writes into a dead recorder.
struct Recorder {
    explicit Recorder(std::shared_ptr<EventSink> sink) : sink(std::move(sink)) {
        // The parameter of the same name has been moved from by now, so the member must be reached
        // through this. The callback keeps a pointer to the recorder, which therefore has to stay
        // in place while the sink is open.
        this->sink->bind([this](std::string_view event, const nlohmann::ordered_json& payload) {
            // The sink calls this from the worker's thread while the test reads events from its
            // own.
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload.dump());
            changed.notify_all();
        });
    }
    // The body of a destructor runs before the members are destroyed, so the sink is closed while
    // the mutex and the list still exist.
    ~Recorder() { sink->close(); }
    // Waits for `count` events in all (bounded, so a failure cannot hang).
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // After ten seconds the events that did arrive are returned, so the caller must check the
        // size or compare the whole list before indexing. The count covers everything since the
        // recorder was made, not just new events.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
        return events;
    }
    // Does not wait, so it suits checks that nothing came, once the worker is known to be done.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::shared_ptr<EventSink> sink;
    // Guards events; changed is notified after each addition.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

std::optional<ShortcutSpec> spec_of(const char* text) {
    // Throws when the text does not parse, which fails the test at once.
    return std::get<ShortcutSpec>(ShortcutSpec::parse(text));
}

SourceOpener opener(std::shared_ptr<FakeKeyboard> keyboard) {
    // The keyboard is captured by value, so the worker shares its ownership. Each call makes a new
    // source on the same keyboard, which is how opened and closed can count several workers.
    return [keyboard]() -> OpenResult { return std::make_unique<FakeSource>(keyboard); };
}

const std::string kPress = R"(hold_listener:trigger {"phase":"press"})";
const std::string kRelease = R"(hold_listener:trigger {"phase":"release"})";

// ---- The worker ----

TEST(HoldWorker, RunsOnItsOwnNamedThreadAndEmitsWhatTheModelAnswers) {
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    // Written on the worker's thread and read here without a lock. That works because start_worker
    // reports success only after the opener has returned its source.
    std::string thread_name;
    auto started = start_worker(sink, {spec_of("Alt+D"), false}, [&]() -> OpenResult {
        // Linux limits a thread name to 16 bytes with the closing null. "hold-listener" takes 13
        // characters and fits.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        return std::make_unique<FakeSource>(keyboard);
    });
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    EXPECT_EQ(thread_name, "hold-listener");

    // Alt alone gives nothing and D gives the first press. The repeat and the unnamed key leave
    // the match as it is. Shift down breaks it (release), Shift up restores it (press), and D up
    // ends it (release). Alt up adds nothing, which leaves four events.
    keyboard->press(kAlt);
    keyboard->press(kD);
    keyboard->press(kD);  // autorepeat: the key is already down
    keyboard->press(kUnnamed);
    keyboard->release(kUnnamed);
    keyboard->press(kShift);
    keyboard->release(kShift);
    keyboard->release(kD);
    keyboard->release(kAlt);
    EXPECT_EQ(recorder.wait_for(4), (std::vector<std::string>{kPress, kRelease, kPress, kRelease}));

    // Dropping the sender ends the worker; its source closes with it.
    started = std::string();
    // The worker winds down on its own thread, so the count is polled and not read once.
    EXPECT_TRUE(eventually([&] { return keyboard->closed == 1; }));
}

TEST(HoldWorker, KeysAlreadyDownAtTheStartCountAsHeld) {
    auto keyboard = make_keyboard();
    // No press event for Alt will ever arrive, so the worker has to learn of it from the state at
    // the start; otherwise D alone would not match Alt+D.
    keyboard->held_at_start = {kAlt};
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    auto started = start_worker(sink, {spec_of("Alt+D"), false}, opener(keyboard));
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    keyboard->press(kD);
    // Ends the match through the modifier while D is still down, which shows that a key held from
    // the start can also be let go of.
    keyboard->release(kAlt);
    EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{kPress, kRelease}));
}

struct StoppedCase {
    const char* name;
    // Keycode and pressed, in the order they were made.
    std::vector<std::pair<unsigned, bool>> while_stopped;
    std::vector<std::pair<unsigned, bool>> after;  // once the program runs again
    std::vector<std::string> events;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const StoppedCase& c, std::ostream* out) { *out << c.name; }
};

class WhileStopped : public ::testing::TestWithParam<StoppedCase> {};

// Keys the user pressed and let go of while the program was stopped come in
// one batch when it runs again: a hold that began and ended among them was
// over before the program saw it and starts nothing; a hold still on, or one
// that began before the stop, goes on as ever.
TEST_P(WhileStopped, AHoldOverBeforeTheProgramSawItStartsNothing) {
    const auto& c = GetParam();
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    auto started = start_worker(sink, {spec_of("Alt+D"), false}, opener(keyboard));
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    // One batch: the keys made while stopped, then those made after.
    std::vector<KeyEvent> batch;
    // The fourth value of KeyEvent marks a key made while the program was stopped. The keys in the
    // second loop leave it at its default.
    for (auto [keycode, pressed] : c.while_stopped) {
        batch.push_back({keycode, pressed, false, true});
    }
    for (auto [keycode, pressed] : c.after) {
        batch.push_back({keycode, pressed});
    }
    // Both groups go in with one call, so the worker cannot take the first without the second and
    // see a hold as still on that ends a moment later.
    keyboard->batch(batch);
    // The worker has taken the batch, and waits for keys again once it has
    // handled all of it.
    ASSERT_TRUE(eventually([&] {
        // The worker takes keys from pending on its own thread, so it is read under the keyboard's
        // mutex.
        std::lock_guard lock(keyboard->mutex);
        return keyboard->pending.empty();
    }));
    // Read only after the queue was seen empty. A count taken earlier could already have risen
    // through a wait that came before the batch, and the check below would pass too soon.
    const int waits = keyboard->waits;
    ASSERT_TRUE(eventually([&] { return keyboard->waits > waits; }));
    // Some cases expect no events, and wait_for has nothing to wait on there. The wait above is
    // what makes an empty list mean something.
    EXPECT_EQ(recorder.taken(), c.events);
}

// In "ended_then_begun_again" D goes down, up and down again while stopped. The first hold is
// swallowed and the second is still on, so exactly one press and one release come out, not two of
// each. The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Holds, WhileStopped,
    ::testing::Values(
        StoppedCase{
            "begun_and_ended", {{kAlt, true}, {kD, true}, {kD, false}, {kAlt, false}}, {}, {}},
        StoppedCase{"two_begun_and_ended",
                    {{kAlt, true}, {kD, true}, {kD, false}, {kD, true}, {kD, false}, {kAlt, false}},
                    {},
                    {}},
        StoppedCase{"begun_and_still_held",
                    {{kAlt, true}, {kD, true}},
                    {{kD, false}, {kAlt, false}},
                    {kPress, kRelease}},
        StoppedCase{"ended_then_begun_again",
                    {{kAlt, true}, {kD, true}, {kD, false}, {kD, true}},
                    {{kD, false}, {kAlt, false}},
                    {kPress, kRelease}}),
    [](const auto& info) { return info.param.name; });

// The three lists of keys are sent in the order user_before, synthetic, user_after. The events
// list must not be empty, because the test waits for its last entry.
struct SyntheticCase {
    const char* name;
    const char* spec;
    std::vector<std::pair<unsigned, bool>> user_before;  // key, pressed
    std::vector<std::pair<unsigned, bool>> synthetic;
    std::vector<std::pair<unsigned, bool>> user_after;
    std::vector<std::string> events;  // durations left out
};

class SyntheticKeys : public ::testing::TestWithParam<SyntheticCase> {};

// Keys that a program sends, our own typing among them, never change what the
// user holds: neither its release of held keys nor the Shift of its capitals.
// Capture mode is on, so that every key the listener counts shows.
TEST_P(SyntheticKeys, NeverCount) {
    const auto& c = GetParam();
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    auto started = start_worker(sink, {spec_of(c.spec), true}, opener(keyboard));
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    // The user's keys go through type and the program's through synthetic. That choice is the only
    // difference between the two, since both use the same keycodes.
    for (auto [key, pressed] : c.user_before) {
        keyboard->type(key, pressed);
    }
    for (auto [key, pressed] : c.synthetic) {
        keyboard->synthetic(key, pressed);
    }
    for (auto [key, pressed] : c.user_after) {
        keyboard->type(key, pressed);
    }
    // Durations come from a real clock and differ from run to run, so they are cut out before
    // comparing.
    static const std::regex duration(R"(,"durationMs":\d+)");
    std::vector<std::string> events;
    // Waits for the last expected event and leaves the full comparison for afterwards, so an extra
    // or missing event in the middle shows as a readable difference and not as a timeout.
    EXPECT_TRUE(eventually([&] {
        // Each poll rebuilds the list from the start; without this, earlier rounds would pile up
        // in it.
        events.clear();
        for (const auto& event : recorder.taken()) {
            events.push_back(std::regex_replace(event, duration, ""));
        }
        // The check for an empty list has to come first, because back() on an empty vector is
        // undefined.
        return !events.empty() && events.back() == c.events.back();
    }));
    EXPECT_EQ(events, c.events);
}

// Gives the text a Recorder stores for a capture once the duration is removed, so the key order
// and spacing must match the dumped payload.
std::string capture(const char* combo, const char* phase) {
    return std::string(R"(hold_listener:capture {"combo":")") + combo + R"(","phase":")" + phase +
           R"("})";
}

// In the first case the synthetic releases of D and Alt add nothing; if they counted, the trigger
// would release before the user let go. In the second, a counted Shift would press the armed
// trigger. The user's D that follows gives the test an event to wait for, and it reads "D" because
// no Shift is held.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyntheticKeys,
    ::testing::Values(
        // The user holds Alt+D for the next dictation while text is typed.
        SyntheticCase{"held_through_typing",
                      "Alt+D",
                      {{kAlt, true}, {kD, true}},
                      {{kD, false}, {kAlt, false}, {kK, true}, {kK, false}},
                      {{kD, false}, {kAlt, false}},
                      {capture("Alt", "press"), capture("Alt+D", "press"), kPress,
                       capture("Alt+D", "press"), kRelease, capture("Alt+D", "release")}},
        SyntheticCase{"typed_capitals_under_a_shift_hold",
                      "Shift",
                      {},
                      {{kShift, true}, {kK, true}, {kK, false}, {kShift, false}},
                      {{kD, true}, {kD, false}},
                      {capture("D", "press"), capture("D", "release")}}),
    [](const auto& info) { return info.param.name; });

TEST(HoldWorker, CaptureAndConfigurationChanges) {
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    auto started = start_worker(sink, {std::nullopt, true}, opener(keyboard));
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    // Refers into the variant, so started must not be assigned while sender is in use.
    auto& sender = std::get<WorkerSender>(started);

    keyboard->press(kCtrl);
    keyboard->press(kShift);
    keyboard->press(kK);
    keyboard->press(kK);  // a repeat still runs the automaton
    keyboard->release(kK);
    keyboard->release(kShift);
    keyboard->release(kCtrl);
    // Seven key events give seven captures: three presses, one repeat and three releases.
    auto events = recorder.wait_for(7);
    ASSERT_EQ(events.size(), 7u);
    // After K goes down the largest combination stays Ctrl+Shift+K, so the remaining events repeat
    // it while the keys are let go of one by one.
    const char* combos[] = {"Ctrl",         "Ctrl+Shift",   "Ctrl+Shift+K", "Ctrl+Shift+K",
                            "Ctrl+Shift+K", "Ctrl+Shift+K", "Ctrl+Shift+K"};
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The recorder puts one space between the event name and the payload, and the name itself
        // has none, so the first space is the border.
        auto space = events[i].find(' ');
        EXPECT_EQ(events[i].substr(0, space), "hold_listener:capture");
        auto payload = nlohmann::ordered_json::parse(events[i].substr(space + 1));
        EXPECT_EQ(payload["combo"], combos[i]);
        EXPECT_EQ(payload["phase"], i + 1 < events.size() ? "press" : "release");
        auto duration = payload["durationMs"].get<std::uint64_t>();
        // Equal values are allowed, since two keys can fall within the same millisecond.
        EXPECT_GE(duration, last);
        last = duration;
        // The documented key order reaches the emitter.
        EXPECT_TRUE(events[i].find(R"({"combo":)") != std::string::npos) << events[i];
        // Parsing cannot show the order of the bytes as sent, so the positions in the raw text are
        // compared.
        EXPECT_LT(events[i].find("\"phase\""), events[i].find("\"durationMs\""));
    }

    // Capture off and Alt+D armed: only the trigger speaks now.
    ASSERT_TRUE(sender.send(WorkerCommand{WorkerCommand::UpdateConfig{{spec_of("Alt+D"), false}}}));
    // The new configuration was sent before these keys, so it has to be in force when the worker
    // handles them. If capture were still on, its events would take the places checked below.
    keyboard->press(kAlt);
    keyboard->press(kD);
    keyboard->release(kD);
    keyboard->release(kAlt);
    // Nine counts from the start of the test: the seven captures and two more.
    events = recorder.wait_for(9);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 7, events.end()),
              (std::vector<std::string>{kPress, kRelease}));

    ASSERT_TRUE(sender.send(WorkerCommand{WorkerCommand::Shutdown{}}));
    EXPECT_TRUE(eventually([&] { return keyboard->closed == 1; }));
    // The wait above matters: only a worker that has ended makes send answer false.
    EXPECT_FALSE(sender.send(WorkerCommand{WorkerCommand::Shutdown{}}));
}

TEST(HoldWorker, AClosedSinkEmitsNothing) {
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    Recorder recorder(sink);
    auto started = start_worker(sink, {spec_of("Alt+D"), false}, opener(keyboard));
    ASSERT_TRUE(std::holds_alternative<WorkerSender>(started));
    // Closes the sink while the worker still runs, so the worker goes on handling keys and meets a
    // closed sink when it emits. The recorder closes it again at the end of the test, so close has
    // to accept a second call.
    sink->close();
    keyboard->press(kAlt);
    keyboard->press(kD);
    // Replaces the sender and so ends the worker. Once the source has closed, no late event can
    // slip in after the check for an empty list.
    started = std::string();
    ASSERT_TRUE(eventually([&] { return keyboard->closed == 1; }));
    EXPECT_TRUE(recorder.taken().empty());
}

TEST(HoldWorker, StartHandshakeAnswers) {
    auto sink = std::make_shared<EventSink>();
    // The worker's own start error, unchanged.
    auto refused = start_worker(sink, {spec_of("Alt+D"), false},
                                [] { return OpenResult(std::string("accessibility_required")); });
    // An opener that returns a string makes start_worker return that same string in place of a
    // sender.
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "accessibility_required");

    // A worker that ends without a word.
    auto silent = start_worker(sink, {spec_of("Alt+D"), false},
                               []() -> OpenResult { throw std::runtime_error("no keyboard"); });
    // The exception must be caught on the worker's thread, because one that leaves a thread ends
    // the whole process. The caller gets the same word as for a real timeout and cannot tell the
    // two apart.
    ASSERT_TRUE(std::holds_alternative<std::string>(silent));
    EXPECT_EQ(std::get<std::string>(silent), "listener_start_timeout");
}

// The opener blocks on a latch, so start_worker gives up first and the worker becomes ready with
// nobody left to take it.
TEST(HoldWorker, NoReadyMessageWithinTwoSecondsTimesOutAndTheLateWorkerEnds) {
    auto keyboard = make_keyboard();
    auto sink = std::make_shared<EventSink>();
    // Shared, because the worker still waits on the latch after start_worker has returned; the
    // opener holds its own reference to it and to the keyboard.
    auto release = std::make_shared<std::latch>(1);
    auto started = start_worker(sink, {spec_of("Alt+D"), false}, [keyboard, release] {
        release->wait();
        return OpenResult(std::make_unique<FakeSource>(keyboard));
    });
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_EQ(std::get<std::string>(started), "listener_start_timeout");
    // Has to come after the checks above. Opened any earlier, the latch could let the worker
    // report in time and the start would succeed.
    release->count_down();
    // Its queue is closed already: it ends at its first look.
    EXPECT_TRUE(eventually([&] { return keyboard->opened == 1 && keyboard->closed == 1; }));
}

// ---- Control, with an injectable starter ----

struct FakeStarter {
    // Each start hands out a queue whose far end the test keeps.
    Platform platform() {
        // The starter keeps a pointer to this object, so the FakeStarter must outlive the state
        // that uses it. The tests declare it first, and it is therefore destroyed last.
        return Platform{
            [this](std::shared_ptr<EventSink>,
                   ListenerConfig config) -> std::variant<WorkerSender, std::string> {
                // Counted before the failure check, so refused starts count too.
                ++starts;
                configs.push_back(config);
                if (fail) {
                    return *fail;
                }
                // The receiver kept here stands for the running worker: as long as it exists the
                // sender has a far end, and destroying it plays a worker that ended on its own.
                auto [sender, receiver] = make_command_queue();
                workers.push_back(std::make_unique<WorkerReceiver>(std::move(receiver)));
                // The move is spelled out because sender is a structured binding, and a return
                // does not move those by itself.
                return std::move(sender);
            },
            x11::refusal};
    }
    // The commands the latest worker received, as words.
    std::vector<std::string> received() {
        // Takes the commands out of the queue, so a second call sees only newer ones. At least one
        // start must have succeeded, or workers.back() has nothing to refer to.
        std::vector<std::string> words;
        while (auto command = workers.back()->try_take()) {
            if (auto* update = std::get_if<WorkerCommand::UpdateConfig>(&command->value)) {
                words.push_back(std::string("update ") + (update->config.spec ? "armed" : "none") +
                                (update->config.capture ? " capture" : ""));
            } else {
                words.push_back("shutdown");
                // Shutdown is the last command a worker would act on, so reading stops there.
                break;
            }
        }
        return words;
    }

    int starts = 0;
    // While set, each start returns this error and creates no queue.
    std::optional<std::string> fail;
    std::vector<ListenerConfig> configs;
    // Held by pointer so that a test can reset a single entry to end that worker.
    std::vector<std::unique_ptr<WorkerReceiver>> workers;
};

TEST(HoldControl, OneWorkerServesArmDisarmAndCapture) {
    FakeStarter starter;
    HoldListenerState state(starter.platform());
    EXPECT_EQ(arm(state, "Alt+D"), std::nullopt);
    EXPECT_EQ(starter.starts, 1);
    // The first arm hands its combination to the starter as configuration. No update follows,
    // which is why the list of received commands begins with the second arm.
    EXPECT_EQ(starter.configs[0].spec, spec_of("Alt+D"));
    EXPECT_EQ(arm(state, "Cmd+Shift"), std::nullopt);
    EXPECT_EQ(start_capture(state), std::nullopt);
    EXPECT_EQ(disarm(state), std::nullopt);  // capture still on: the worker stays
    EXPECT_EQ(starter.starts, 1);
    EXPECT_TRUE(state.worker.has_value());
    EXPECT_EQ(stop_capture(state), std::nullopt);
    // With neither a spec nor capture wanted, the worker is let go of and not kept idle.
    EXPECT_FALSE(state.worker.has_value());
    // One word for each call after the first: arming Cmd+Shift, starting capture, disarming with
    // capture still on, and stopping capture.
    EXPECT_EQ(starter.received(), (std::vector<std::string>{"update armed", "update armed capture",
                                                            "update none capture", "shutdown"}));
    EXPECT_EQ(stop_capture(state), std::nullopt);  // nothing to stop
    EXPECT_EQ(starter.starts, 1);
}

TEST(HoldControl, RefusedCombinationsLeaveTheStateAlone) {
    FakeStarter starter;
    HoldListenerState state(starter.platform());
    ASSERT_EQ(arm(state, "Alt+D"), std::nullopt);
    // Two kinds of refusal: the parser's message behind "invalid_combo:", and combinations that
    // parse well but that the platform cannot deliver, behind "unsupported_platform:". Any spec
    // with Fn falls in the second kind, alone or with other keys.
    const std::pair<const char*, const char*> cases[] = {
        {"Alt+d", "invalid_combo:unsupported key"},
        {"", "invalid_combo:empty token"},
        {"D", "invalid_combo:native shortcut requires a modifier"},
        {"Cmd+Meta", "invalid_combo:duplicate modifier"},
        {"Alt+A+B", "invalid_combo:multiple keys"},
        {"Fn", "unsupported_platform:the Fn key never reaches X11"},
        {"Fn+Shift+Space", "unsupported_platform:the Fn key never reaches X11"},
    };
    for (const auto& [combo, error] : cases) {
        EXPECT_EQ(arm(state, combo), error) << combo;
    }
    // Neither the stored spec nor the running worker may notice a refusal: no second start and no
    // command in the queue.
    EXPECT_EQ(state.spec, spec_of("Alt+D"));
    EXPECT_EQ(starter.starts, 1);
    EXPECT_TRUE(starter.received().empty());
}

TEST(HoldControl, AFailedStartRestoresThePreviousWish) {
    FakeStarter starter;
    HoldListenerState state(starter.platform());
    ASSERT_EQ(arm(state, "Alt+D"), std::nullopt);
    // The worker ends on its own; the next command notices and starts another.
    starter.workers.back().reset();
    starter.fail = "accessibility_required";
    // The old worker's far end is gone, so the command cannot be delivered and a second start is
    // tried. When that fails too, the spec goes back to Alt+D instead of keeping Ctrl+K, which
    // never came into force.
    EXPECT_EQ(arm(state, "Ctrl+K"), "accessibility_required");
    EXPECT_EQ(state.spec, spec_of("Alt+D"));
    EXPECT_FALSE(state.worker.has_value());
    // A third start, since no worker is left. Its failure takes back the wish for capture in the
    // same way.
    EXPECT_EQ(start_capture(state), "accessibility_required");
    EXPECT_FALSE(state.capture);
    starter.fail = "listener_start_timeout";
    EXPECT_EQ(disarm(state), std::nullopt);  // nothing wanted: no start needed
    EXPECT_EQ(state.spec, std::nullopt);
    EXPECT_EQ(start_capture(state), "listener_start_timeout");
    EXPECT_FALSE(state.capture);
    // The first arm, the failed arm and the two failed captures make four; disarm added none.
    EXPECT_EQ(starter.starts, 4);

    starter.fail.reset();
    // A failure leaves nothing behind that blocks a later try: the same call succeeds once the
    // starter does.
    EXPECT_EQ(arm(state, "Ctrl+K"), std::nullopt);
    EXPECT_EQ(starter.starts, 5);
    EXPECT_EQ(state.spec, spec_of("Ctrl+K"));
    EXPECT_TRUE(state.worker.has_value());
}

TEST(HoldControl, RealWorkersOnAFakeKeyboardEndWhenNothingIsWanted) {
    auto keyboard = make_keyboard();
    HoldListenerState state(
        Platform{[keyboard](std::shared_ptr<EventSink> sink, ListenerConfig config) {
                     return start_worker(std::move(sink), std::move(config), opener(keyboard));
                 },
                 x11::refusal});
    // Declared after the state, so it is destroyed first and closes the state's sink before the
    // state itself goes.
    Recorder recorder(state.sink);
    ASSERT_EQ(arm(state, "Alt+D"), std::nullopt);
    ASSERT_EQ(arm(state, "Alt+K"), std::nullopt);
    // The second arm changed the running worker's configuration and opened no new source.
    EXPECT_EQ(keyboard->opened, 1);
    keyboard->press(kAlt);
    keyboard->press(kK);
    // Waits for the press before going on, so that it cannot mix with the changes that follow.
    EXPECT_EQ(recorder.wait_for(1), (std::vector<std::string>{kPress}));
    // Re-arming the same combination keeps the held trigger held.
    ASSERT_EQ(arm(state, "K+Alt"), std::nullopt);
    // Ends the worker while Alt and K are still down. The held trigger gets no release event, and
    // the count of three below relies on that.
    ASSERT_EQ(disarm(state), std::nullopt);
    // The old source has to be closed before the keys go up, or the first worker might still see
    // them.
    EXPECT_TRUE(eventually([&] { return keyboard->closed == 1; }));
    keyboard->release(kK);
    keyboard->release(kAlt);
    // A new worker starts afresh: nothing held, nothing pressed.
    ASSERT_EQ(start_capture(state), std::nullopt);
    // Capture needs a worker again, so a second source is opened on the same keyboard.
    EXPECT_EQ(keyboard->opened, 2);
    keyboard->press(kShift);
    keyboard->release(kShift);
    // The earlier trigger press, then the press and release of Shift. Had the new worker taken
    // over Alt or K, the combination would not be plain "Shift".
    auto events = recorder.wait_for(3);
    ASSERT_EQ(events.size(), 3u);
    const std::regex duration(R"(,"durationMs":\d+)");
    EXPECT_EQ(std::regex_replace(events[1], duration, ""),
              R"(hold_listener:capture {"combo":"Shift","phase":"press"})");
    EXPECT_EQ(std::regex_replace(events[2], duration, ""),
              R"(hold_listener:capture {"combo":"Shift","phase":"release"})");
}

}  // namespace
