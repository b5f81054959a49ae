#include "insertion/insertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace orvane::insertion;
using orvane::platform::caret::CaretSnapshot;
using namespace std::chrono_literals;

namespace {

// Records what a command did, with a clock that only moves when it sleeps.
struct World {
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::deque<CaretSnapshot> snapshots;  // answered in order; the last repeats
    std::chrono::steady_clock::time_point clock{};
    std::string fail_create;
    std::string fail_type;
    std::string fail_key;  // "press", "click" or "release"
    std::optional<std::string> hop_error;
    // Set: the text needs borrowed keys, and the window answers this.
    std::optional<SentKeys::Read> read;
    bool lent = true;   // some strokes went to lent key codes
    bool says = false;  // the focused window can say when it has read the strokes
    bool hold_alive = false;
    // Set: each paste is watched, and its window answers these in turn.
    std::optional<std::deque<SentKeys::Read>> paste_reads;
    bool paste_focused = true;  // the paste went to the window focused now
};

struct FakePasteWatch : SentKeys {
    World& w;
    std::deque<SentKeys::Read> reads;
    FakePasteWatch(World& world, std::deque<SentKeys::Read> answers)
        : w(world), reads(std::move(answers)) {}
    Read wait_read(std::chrono::milliseconds limit) override {
        w.calls.push_back("wait paste " + std::to_string(limit.count()));
        Read read = reads.empty() ? Read::NotYet : reads.front();
        if (reads.size() > 1) {
            reads.pop_front();
        }
        if (read == Read::NotYet) {
            w.clock += limit;
        }
        return read;
    }
    bool concerns_focus() const override { return w.paste_focused; }
};

struct FakeSent : SentKeys {
    World& w;
    explicit FakeSent(World& world) : w(world) { w.hold_alive = true; }
    ~FakeSent() override {
        w.calls.push_back("drop sent");
        w.hold_alive = false;
    }
    bool lent() const override { return w.lent; }
    Read wait_read(std::chrono::milliseconds limit) override {
        w.calls.push_back("wait read " + std::to_string(limit.count()));
        if (*w.read == Read::NotYet) {
            w.clock += limit;
        }
        return *w.read;
    }
};

struct FakeSynth : Synthesiser {
    World& w;
    explicit FakeSynth(World& world) : w(world) {}
    ~FakeSynth() override { w.calls.push_back("discard"); }
    std::unique_ptr<SentKeys> type(std::string_view text) override {
        if (!w.fail_type.empty()) {
            throw SynthError(w.fail_type);
        }
        w.calls.push_back("type " + std::string(text));
        if (!w.read) {
            return nullptr;
        }
        return std::make_unique<FakeSent>(w);
    }
    void key(Key key, Direction direction) override {
        std::string name = key == Key::Control ? "control" : "v";
        std::string dir = direction == Direction::Press   ? "press"
                          : direction == Direction::Click ? "click"
                                                          : "release";
        if (w.fail_key == dir) {
            throw SynthError("key refused");
        }
        w.calls.push_back(dir + " " + name);
    }
    bool target_confirms() override { return w.says; }
    std::unique_ptr<SentKeys> watch_paste() override {
        if (!w.paste_reads) {
            return nullptr;
        }
        return std::make_unique<FakePasteWatch>(w, *w.paste_reads);
    }
};

Environment env_for(World& w) {
    Environment env;
    env.synthesiser_name = "xtest";
    env.create = [&w]() -> std::unique_ptr<Synthesiser> {
        if (!w.fail_create.empty()) {
            throw SynthError(w.fail_create);
        }
        w.calls.push_back("create");
        return std::make_unique<FakeSynth>(w);
    };
    env.snapshot = [&w] {
        w.calls.push_back("snapshot");
        CaretSnapshot s = w.snapshots.empty() ? CaretSnapshot{} : w.snapshots.front();
        if (w.snapshots.size() > 1) {
            w.snapshots.pop_front();
        }
        return s;
    };
    env.run_on_main = [&w](auto work) -> std::optional<std::string> {
        if (w.hop_error) {
            return w.hop_error;
        }
        return work();
    };
    env.sleep = [&w](std::chrono::milliseconds d) {
        w.calls.push_back("sleep " + std::to_string(d.count()));
        w.clock += d;
    };
    env.now = [&w] { return w.clock; };
    env.log = [&w](const std::string& line) { w.log.push_back(line); };
    env.offer = [&w](const std::string& text) { w.calls.push_back("offer " + text); };
    return env;
}

TEST(InsertAtCursor, EmptyTextDoesNothing) {
    World w;
    EXPECT_EQ(insert_at_cursor(env_for(w), "", std::nullopt), std::nullopt);
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(w.log.empty());
}

TEST(InsertAtCursor, AnswersAsSoonAsTheCaretMoves) {
    World w;
    w.snapshots = {{"app:/e", 3, 0}, {"app:/e", 3, 0}, {"app:/e", 3, 0}, {"app:/e", 8, 0}};
    EXPECT_EQ(insert_at_cursor(env_for(w), "hello", std::nullopt), std::nullopt);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"create", "discard", "snapshot", "create",
                                                 "type hello", "discard", "snapshot", "sleep 30",
                                                 "snapshot", "sleep 30", "snapshot"}));
    EXPECT_TRUE(w.log.empty());
}

TEST(InsertAtCursor, UnmovedCaretWaitsTheWholeLimitThenLogs) {
    World w;  // no focused element: every snapshot is empty and equal
    EXPECT_EQ(insert_at_cursor(env_for(w), "hi", std::nullopt), std::nullopt);
    EXPECT_EQ(w.clock.time_since_epoch(), 210ms);  // seven polls of 30 ms pass 200 ms
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0],
              "[insertion] caret unverified within 200ms \u2014 assuming keystrokes "
              "delivered");
}

TEST(InsertAtCursor, ZeroLimitTakesOneSnapshotAfterTyping) {
    World w;
    EXPECT_EQ(insert_at_cursor(env_for(w), "hi", 0), std::nullopt);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"create", "discard", "snapshot", "create",
                                                 "type hi", "discard", "snapshot"}));
    EXPECT_EQ(w.log, (std::vector<std::string>{
                         "[insertion] caret unverified within 0ms \u2014 assuming keystrokes "
                         "delivered"}));
}

TEST(InsertAtCursor, FailuresAnswerTheirTextWithoutWaiting) {
    struct Case {
        std::string fail_create, fail_type;
        std::optional<std::string> hop;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"cannot open the X display", "", std::nullopt,
              "xtest init: cannot open the X display"},
             {"", "no window has the keyboard focus", std::nullopt,
              "xtest text: no window has the keyboard focus"},
             {"", "", "run_on_main_thread dispatch: main loop stopped",
              "run_on_main_thread dispatch: main loop stopped"},
         }) {
        World w;
        w.fail_create = c.fail_create;
        w.fail_type = c.fail_type;
        w.hop_error = c.hop;
        EXPECT_EQ(insert_at_cursor(env_for(w), "x", std::nullopt), c.expected);
        EXPECT_EQ(w.clock.time_since_epoch(), 0ms);
        EXPECT_TRUE(w.log.empty());
    }
}

struct LentCase {
    const char* name;
    bool says;
    bool lent;
    SentKeys::Read read;
    std::vector<CaretSnapshot> snapshots;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::chrono::milliseconds clock;
};

class SentText : public ::testing::TestWithParam<LentCase> {};

// Once the strokes are sent the text counts as typed, whether or not the
// window reads them in time: an error would have the text pasted as well.
// A window that can say when it has read them gets the text at once, with
// no caret read before or after; any other window's caret is read first
// and watched after the typing. Without lent keys the wait for the window
// and the caret watch share one limit.
TEST_P(SentText, IsTypedOnceWhenTheWindowReadsItLateOrCannotSay) {
    const auto& c = GetParam();
    World w;
    w.says = c.says;
    w.lent = c.lent;
    w.read = c.read;
    w.snapshots.assign(c.snapshots.begin(), c.snapshots.end());
    EXPECT_EQ(insert_at_cursor(env_for(w), c.lent ? "\u00e9" : "abc", c.lent ? 0 : 200),
              std::nullopt);
    EXPECT_FALSE(w.hold_alive);
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(w.log, c.log);
    EXPECT_EQ(w.clock.time_since_epoch(), c.clock);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SentText,
    ::testing::Values(
        LentCase{"read_at_once",
                 true,
                 true,
                 SentKeys::Read::Confirmed,
                 {{"a:/1", 0, 0}, {"a:/1", 1, 0}},
                 {"create", "type \u00e9", "discard", "wait read 1504", "drop sent"},
                 {},
                 0ms},
        LentCase{"not_read_within_the_wait",
                 true,
                 true,
                 SentKeys::Read::NotYet,
                 {{"a:/1", 0, 0}, {}},
                 {"create", "type \u00e9", "discard", "wait read 1504", "drop sent"},
                 {"[insertion] the focused window has not read the keys within 1.504s \u2014 "
                  "they keep their characters until it has"},
                 1504ms},
        // A window that never answers costs the limit once, not twice.
        LentCase{"no_lent_keys_not_read_within_the_limit",
                 true,
                 false,
                 SentKeys::Read::NotYet,
                 {{"a:/1", 0, 0}},
                 {"create", "type abc", "discard", "wait read 200", "drop sent"},
                 {"[insertion] the focused window has not said within 200ms that it read the "
                  "keys \u2014 assuming keystrokes delivered"},
                 200ms},
        // No time is spent on a window that cannot answer: the keys stay lent.
        LentCase{"window_cannot_say",
                 false,
                 true,
                 SentKeys::Read::Unknown,
                 {{"a:/1", 0, 0}, {"a:/1", 1, 0}},
                 {"create", "discard", "snapshot", "create", "type \u00e9", "discard",
                  "wait read 1504", "drop sent", "snapshot"},
                 {},
                 0ms},
        LentCase{"window_cannot_say_and_the_caret_stays",
                 false,
                 false,
                 SentKeys::Read::Unknown,
                 {{"a:/1", 0, 0}},
                 {"create",        "discard",   "snapshot", "create",   "type abc", "discard",
                  "wait read 200", "drop sent", "snapshot", "sleep 30", "snapshot", "sleep 30",
                  "snapshot",      "sleep 30",  "snapshot", "sleep 30", "snapshot", "sleep 30",
                  "snapshot",      "sleep 30",  "snapshot", "sleep 30", "snapshot"},
                 {"[insertion] caret unverified within 200ms \u2014 assuming keystrokes "
                  "delivered"},
                 210ms}),
    [](const auto& info) { return info.param.name; });

// The wait for a window to read the strokes grows with the text, up to a bound.
TEST(ReadWait, GrowsWithTheNumberOfCharacters) {
    struct Case {
        std::string text;
        long long ms;
    };
    const Case cases[] = {{"a", 1504},
                          {"\u00e9t\u00e9", 1512},
                          {std::string(2000, 'x'), 9500},
                          {std::string(100000, 'x'), 15000}};
    for (const auto& c : cases) {
        EXPECT_EQ(read_wait(c.text).count(), c.ms) << c.text.size();
    }
}

TEST(InsertAtCursor, AnUnreadableSnapshotIsNoSignOfTheCaret) {
    World w;
    w.snapshots = {{"app:/e", 3, 0}, {}, {}, {"app:/e", 4, 0}};
    EXPECT_EQ(insert_at_cursor(env_for(w), "x", std::nullopt), std::nullopt);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"create", "discard", "snapshot", "create",
                                                 "type x", "discard", "snapshot", "sleep 30",
                                                 "snapshot", "sleep 30", "snapshot"}));
    EXPECT_TRUE(w.log.empty());
}

TEST(SimulatePaste, PressesControlV) {
    World w;
    EXPECT_EQ(simulate_paste(env_for(w)), std::nullopt);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"create", "press control", "click v",
                                                 "release control", "discard"}));
}

TEST(SimulatePaste, EachStepWordsItsFailureAndTheSynthesiserIsDiscarded) {
    struct Case {
        std::string fail_key;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"press", "press: key refused"},
                                           {"click", "click v: key refused"},
                                           {"release", "release: key refused"}}) {
        World w;
        w.fail_key = c.fail_key;
        EXPECT_EQ(simulate_paste(env_for(w)), c.expected);
        EXPECT_EQ(w.calls.back(), "discard");
    }
    World w;
    w.fail_create = "the X display has no XTEST extension";
    EXPECT_EQ(simulate_paste(env_for(w)), "xtest init: the X display has no XTEST extension");
}

struct PasteReadCase {
    const char* name;
    std::deque<SentKeys::Read> reads;
    bool read;
};

class PasteAnswer : public ::testing::TestWithParam<PasteReadCase> {};

// A paste counts as read only when its window was seen to read it; no wait
// and no answer that says nothing of a read makes it so.
TEST_P(PasteAnswer, SaysReadOnlyWhenTheWindowWasSeenToRead) {
    World w;
    w.paste_reads = GetParam().reads;
    auto pasted = paste(env_for(w), std::string("hello"));
    EXPECT_EQ(pasted.error, std::nullopt);
    EXPECT_EQ(pasted.read, GetParam().read);
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"offer hello", "create", "press control", "click v",
                                        "release control", "discard", "wait paste 15000"}));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PasteAnswer,
    ::testing::Values(PasteReadCase{"read", {SentKeys::Read::Confirmed}, true},
                      PasteReadCase{"handled_unread", {SentKeys::Read::Unknown}, false},
                      PasteReadCase{"not_yet", {SentKeys::Read::NotYet}, false}),
    [](const auto& info) { return info.param.name; });

struct GateCase {
    const char* name;
    bool typed;                      // the next text is typed, else pasted
    bool same_window;                // the earlier paste went to the window focused now
    SentKeys::Read then;             // what its window does within the next wait
    std::vector<std::string> after;  // what the next insertion does after the wait
};

class PasteGateCases : public ::testing::TestWithParam<GateCase> {};

// A paste not yet read holds the next insertion: it goes once the earlier
// text was read or will never be; past the wait, a paste fails and leaves the
// clipboard as it is, and a typing goes all the same. A typing into another
// window does not wait.
TEST_P(PasteGateCases, TheNextInsertionWaitsForAnEarlierPasteNotYetRead) {
    const auto& c = GetParam();
    World w;
    w.paste_reads = std::deque<SentKeys::Read>{SentKeys::Read::NotYet, c.then};
    w.paste_focused = c.same_window;
    w.snapshots = {{"app:/e", 3, 0}, {"app:/e", 9, 0}};  // the typing moves the caret
    auto env = env_for(w);
    env.gate = std::make_shared<PasteGate>();
    auto first = paste(env, std::string("first"));
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_FALSE(first.read);
    w.calls.clear();
    w.paste_reads = std::deque<SentKeys::Read>{SentKeys::Read::Confirmed};
    std::optional<std::string> error;
    if (c.typed) {
        error = insert_at_cursor(env, "second", std::nullopt);
    } else {
        error = paste(env, std::string("second")).error;
    }
    auto waited = std::find(w.calls.begin(), w.calls.end(), "wait paste 15000");
    bool waits = c.same_window || !c.typed;
    EXPECT_EQ(waited != w.calls.end(), waits);
    std::vector<std::string> after(waits ? waited + 1 : w.calls.begin(), w.calls.end());
    EXPECT_EQ(after, c.after);
    bool refused = !c.typed && c.then == SentKeys::Read::NotYet;
    EXPECT_EQ(error.has_value(), refused);
    if (refused) {
        EXPECT_EQ(*error,
                  "the clipboard still holds an earlier text that its window has not read (15s)");
    }
}

const std::vector<std::string> kPasted = {"offer second",    "create",          "press control",
                                          "click v",         "release control", "discard",
                                          "wait paste 15000"};
const std::vector<std::string> kTyped = {"create",      "discard", "snapshot", "create",
                                         "type second", "discard", "snapshot"};

INSTANTIATE_TEST_SUITE_P(
    Gate, PasteGateCases,
    ::testing::Values(
        GateCase{"paste_after_read", false, true, SentKeys::Read::Confirmed, kPasted},
        GateCase{"paste_after_handled", false, true, SentKeys::Read::Unknown, kPasted},
        GateCase{"paste_into_another_window", false, false, SentKeys::Read::Confirmed, kPasted},
        GateCase{"paste_refused_while_unread", false, true, SentKeys::Read::NotYet, {}},
        GateCase{"typed_after_read", true, true, SentKeys::Read::Confirmed, kTyped},
        GateCase{"typed_after_the_wait", true, true, SentKeys::Read::NotYet, kTyped},
        GateCase{"typed_into_another_window", true, false, SentKeys::Read::NotYet, kTyped}),
    [](const auto& info) { return info.param.name; });

TEST(FormatLimit, MillisecondsBelowASecondSecondsFromThenOn) {
    EXPECT_EQ(format_limit(0ms), "0ms");
    EXPECT_EQ(format_limit(200ms), "200ms");
    EXPECT_EQ(format_limit(999ms), "999ms");
    EXPECT_EQ(format_limit(1000ms), "1s");
    EXPECT_EQ(format_limit(1500ms), "1.5s");
    EXPECT_EQ(format_limit(2025ms), "2.025s");
    EXPECT_EQ(format_limit(60000ms), "60s");
}

}  // namespace
