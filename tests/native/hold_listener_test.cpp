// The key-combination parser, the held-keys record and the hold and capture
// automaton, as tables of cases.
#include <gtest/gtest.h>

#include <sstream>

#include "hold_listener/automaton.h"
#include "hold_listener/parse.h"
#include "shell/x11_keys.h"

namespace {

using namespace orvane::hold_listener;
using M = Modifier;

// ---- Parser ----

TEST(ShortcutParse, RefusesWithTheFiveMessages) {
    // The rows also fix which check speaks first. An empty token beats everything, so "Foo++Bar"
    // never reaches Foo. A missing modifier is reported only once each token has been read as
    // valid: "A" asks for a modifier, while "Foo" alone is an unsupported key. Names are
    // case-sensitive and blanks are not trimmed. Function keys run from F1 to F12, so F0, F13 and
    // F00 fail.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty token"},
        {"Cmd+", "empty token"},
        {"+A", "empty token"},
        {"Alt++D", "empty token"},
        {"Foo++Bar", "empty token"},  // every token is checked before any is read
        {"Cmd+Meta", "duplicate modifier"},
        {"Alt+Alt", "duplicate modifier"},
        {"Super+CmdOrCtrl+A", "duplicate modifier"},
        {"Cmd+A+B", "multiple keys"},
        {"A+B+Foo", "multiple keys"},  // B fails before Foo is read
        {"A", "native shortcut requires a modifier"},
        {"F5", "native shortcut requires a modifier"},
        {"Space", "native shortcut requires a modifier"},
        {"Foo", "unsupported key"},
        {"cmd+a", "unsupported key"},
        {"Alt+d", "unsupported key"},
        {" Alt+D", "unsupported key"},
        {"Alt+D ", "unsupported key"},
        {"Alt+Esc", "unsupported key"},
        {"Alt+Enter", "unsupported key"},
        {"Command+A", "unsupported key"},
        {"Alt+f1", "unsupported key"},
        {"Ctrl+F0", "unsupported key"},
        {"Ctrl+F13", "unsupported key"},
        {"Ctrl+F-1", "unsupported key"},
        {"Ctrl+F1a", "unsupported key"},
        {"Ctrl+F00", "unsupported key"},
    };
    // The quotes around the text in the failure message make leading and trailing blanks visible,
    // as in " Alt+D".
    for (const auto& [text, message] : cases) {
        auto parsed = ShortcutSpec::parse(text);
        // This must stop the test, because std::get on the other alternative would throw and hide
        // which text was accepted.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << "'" << text << "'";
        EXPECT_EQ(std::get<std::string>(parsed), message) << "'" << text << "'";
    }
}

// Cmd, Super, Meta and CmdOrCtrl all end as M::Cmd, which is why two of them together count as a
// duplicate in the table of refusals. The modifiers form a set, so their order in the text is
// lost; the key stays as spelled, so "F01" does not become "F1".
TEST(ShortcutParse, AcceptsModifiersInAnyOrderAndKeepsTheKeyAsWritten) {
    struct Case {
        const char* text;
        ModifierSet modifiers;
        // Empty for a combination made of modifiers alone, such as "Fn" or "Cmd+Shift".
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"Alt+D", {M::Alt}, "D"},
        {"D+Alt", {M::Alt}, "D"},
        {"Fn", {M::Fn}, std::nullopt},
        {"Cmd+Shift", {M::Cmd, M::Shift}, std::nullopt},
        {"Shift+Cmd", {M::Cmd, M::Shift}, std::nullopt},
        {"Super+Space", {M::Cmd}, "Space"},
        {"Meta+Space", {M::Cmd}, "Space"},
        {"CmdOrCtrl+Space", {M::Cmd}, "Space"},
        {"Cmd+Space", {M::Cmd}, "Space"},
        {"Ctrl+F12", {M::Ctrl}, "F12"},
        {"Ctrl+F", {M::Ctrl}, "F"},
        {"Ctrl+F01", {M::Ctrl}, "F01"},
        {"Fn+Cmd+Ctrl+Alt+Shift+Backspace",
         {M::Fn, M::Cmd, M::Ctrl, M::Alt, M::Shift},
         "Backspace"},
        {"Alt+0", {M::Alt}, "0"},
    };
    for (const auto& c : cases) {
        auto parsed = ShortcutSpec::parse(c.text);
        // The streamed std::get runs only when the assertion fails, and then the variant does hold
        // the message.
        ASSERT_TRUE(std::holds_alternative<ShortcutSpec>(parsed))
            << c.text << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<ShortcutSpec>(parsed), (ShortcutSpec{c.modifiers, c.key})) << c.text;
    }
}

// ---- Held keys ----

TEST(InputState, FollowsTheLatestHeldKey) {
    struct Case {
        // A key name and whether it goes down (true) or up (false), applied in this order.
        std::vector<std::pair<const char*, bool>> steps;
        std::optional<std::string> key;
        std::set<std::string> held;
    };
    // Letting go of the latest key falls back to one still held: A, C and B down, then B up, gives
    // C. Letting go of an earlier key leaves the latest in place. A release of X, which was never
    // pressed, changes nothing, so a stray release cannot clear the current key.
    const Case cases[] = {
        {{{"A", true}, {"B", true}}, "B", {"A", "B"}},
        {{{"A", true}, {"B", true}, {"B", false}}, "A", {"A"}},
        {{{"A", true}, {"B", true}, {"A", false}}, "B", {"B"}},
        {{{"Space", true}, {"A", true}, {"A", false}}, "Space", {"Space"}},
        {{{"X", false}}, std::nullopt, {}},
        {{{"A", true}, {"X", false}}, "A", {"A"}},
        {{{"A", true}, {"C", true}, {"B", true}, {"B", false}}, "C", {"A", "C"}},
        {{{"A", true}, {"A", false}}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        InputState input;
        for (const auto& [name, pressed] : c.steps) {
            input.set_key(name, pressed);
        }
        EXPECT_EQ(input.key, c.key);
        EXPECT_EQ(input.held, c.held);
    }
}

// The text has a fixed modifier order whatever order they were given in, so {Alt, Cmd} with D
// reads "Cmd+Alt+D". Only the latest key is named: Ctrl with A and then B gives "Ctrl+B". With
// nothing held the answer is nullopt, not an empty string.
TEST(InputState, ComboListsModifiersInOrderThenTheKey) {
    struct Case {
        ModifierSet modifiers;
        std::vector<const char*> pressed;
        std::optional<std::string> combo;
    };
    const Case cases[] = {
        {{M::Alt, M::Cmd}, {"D"}, "Cmd+Alt+D"},
        {{}, {"D"}, "D"},
        {{}, {}, std::nullopt},
        {{M::Shift, M::Cmd}, {}, "Cmd+Shift"},
        {{M::Fn}, {}, "Fn"},
        {{M::Ctrl}, {"A", "B"}, "Ctrl+B"},
    };
    for (const auto& c : cases) {
        InputState input;
        // Modifiers are a field of their own and do not pass through set_key, which takes only
        // named keys.
        input.modifiers = c.modifiers;
        for (const char* name : c.pressed) {
            input.set_key(name, true);
        }
        EXPECT_EQ(input.combo(), c.combo);
    }
}

// Each pair is looked up both ways, so the two functions must stay inverses of each other for
// these names.
TEST(KeyPositions, NameTheFiftyEightKeysByPosition) {
    const std::pair<const char*, const char*> cases[] = {
        {"A", "AC01"}, {"D", "AC03"},  {"Q", "AD01"},      {"Z", "AB01"},     {"M", "AB07"},
        {"1", "AE01"}, {"0", "AE10"},  {"Return", "RTRN"}, {"Space", "SPCE"}, {"Delete", "DELE"},
        {"Up", "UP"},  {"F1", "FK01"}, {"F12", "FK12"},    {"Escape", "ESC"}, {"Backspace", "BKSP"},
    };
    for (const auto& [key, position] : cases) {
        EXPECT_EQ(orvane::shell::x11::position_of_key(key), position) << key;
        EXPECT_EQ(orvane::shell::x11::key_at_position(position), key) << key;
    }
    // A Shift position has no key name, since Shift is handled as a modifier and not as a key.
    EXPECT_EQ(orvane::shell::x11::key_at_position("LFSH"), std::nullopt);
    EXPECT_EQ(orvane::shell::x11::key_at_position("KPEN"), std::nullopt);
    // The parser accepts "Ctrl+F01", but no position carries the name F01; only the spelling "F1"
    // leads to FK01.
    EXPECT_EQ(orvane::shell::x11::position_of_key("F01"), std::nullopt);
    int named = 0;
    // Four rows of twelve give 48 position names. Of these 36 must have a key, the 26 letters and
    // 10 digits, and the other 12 must answer nullopt. A name added to or lost from these rows
    // changes the sum.
    for (const char* row : {"AC", "AD", "AB", "AE"}) {
        for (int i = 1; i <= 12; ++i) {
            char name[8];
            // The two-digit padding matters: the first position of a row is "AC01", not "AC1".
            std::snprintf(name, sizeof name, "%s%02d", row, i);
            named += orvane::shell::x11::key_at_position(name).has_value();
        }
    }
    EXPECT_EQ(named, 36);  // letters and digits
}

// ---- Automaton ----

std::string describe(const ListenerOutput& output) {
    std::ostringstream out;
    if (const auto* capture = std::get_if<CaptureEvent>(&output)) {
        out << "capture " << phase_name(capture->phase) << " " << capture->combo << " "
            << capture->duration_ms;
    } else {
        // An output is either a capture or a trigger, so std::get cannot fail here unless a third
        // kind is added to ListenerOutput.
        out << "trigger " << phase_name(std::get<TriggerEvent>(output).phase);
    }
    return out.str();
}

// A text that does not parse makes std::get throw, so a misspelled combination in a table fails
// the test instead of quietly arming nothing.
std::optional<ShortcutSpec> spec_of(const std::string& text) {
    return std::get<ShortcutSpec>(ShortcutSpec::parse(text));
}

// Runs steps against one model. A step is "+Name" / "-Name" (a key or a
// modifier goes down or up), "~" (an event that changes nothing: a repeat or
// a key without a name), "arm X", "disarm", "capture on", "capture off".
// Each step gives the outputs it must produce.
struct Step {
    std::string action;
    // The time handed to apply_input. Steps that change the configuration use it only in the
    // failure message.
    std::uint64_t at;
    std::vector<std::string> expect;
};

// The model and the held keys live through the whole list, so each step builds on those before it,
// and one wrong step can make later ones fail too.
void run_steps(const std::string& name, ListenerConfig config, const std::vector<Step>& steps) {
    ListenerModel model(std::move(config));
    InputState input;
    for (const auto& step : steps) {
        const std::string& a = step.action;
        std::vector<std::string> got;
        if (a.starts_with("arm ")) {
            // A copy of the current configuration with one field changed, so that arming leaves
            // capture as it was and the other way round.
            auto c = model.config();
            c.spec = spec_of(a.substr(4));
            model.update_config(c);
        } else if (a == "disarm") {
            auto c = model.config();
            c.spec.reset();
            model.update_config(c);
        } else if (a == "capture on" || a == "capture off") {
            auto c = model.config();
            c.capture = a == "capture on";
            model.update_config(c);
        } else {
            // For "~" the held keys stay untouched, but the model still runs below. That is how
            // the tables show what a repeat produces.
            if (a != "~") {
                bool down = a[0] == '+';
                std::string key = a.substr(1);
                static const std::map<std::string, Modifier> kModifiers = {{"Fn", M::Fn},
                                                                           {"Cmd", M::Cmd},
                                                                           {"Ctrl", M::Ctrl},
                                                                           {"Alt", M::Alt},
                                                                           {"Shift", M::Shift}};
                // The five modifier names go into the modifier set and any other name is taken as
                // a key. Erasing a modifier that is not held does nothing, so a second "-Cmd" is
                // harmless.
                if (auto found = kModifiers.find(key); found != kModifiers.end()) {
                    if (down) {
                        input.modifiers.insert(found->second);
                    } else {
                        input.modifiers.erase(found->second);
                    }
                } else {
                    input.set_key(key, down);
                }
            }
            for (const auto& output : model.apply_input(input, step.at)) {
                got.push_back(describe(output));
            }
        }
        // Configuration steps never fill got, so their expected list has to be empty. The order of
        // outputs within a step counts as well.
        EXPECT_EQ(got, step.expect) << name << ": step '" << a << "' at " << step.at;
    }
}

const std::string kPress = "trigger press";
const std::string kRelease = "trigger release";

// The trigger is on only while the held modifiers and the latest key equal the armed spec exactly.
// It speaks when that changes, so repeats stay silent.
TEST(ListenerModel, TriggerFollowsTheArmedCombination) {
    // Shift on top of Alt+D breaks the match and gives a release at 4. Letting go of Shift
    // restores the match and gives a new press at 5, although D never went up.
    run_steps("alt+d", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}},
               {"+D", 1, {kPress}},
               {"~", 2, {}},
               {"~", 3, {}},
               {"+Shift", 4, {kRelease}},
               {"-Shift", 5, {kPress}},
               {"-D", 6, {kRelease}},
               {"-Alt", 7, {}}});
    // E becomes the latest key and ends the match. When it goes up, D is the current key again and
    // the trigger presses anew.
    run_steps("two keys", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}}, {"+D", 1, {kPress}}, {"+E", 2, {kRelease}}, {"-E", 3, {kPress}}});
    run_steps("extra modifier", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}}, {"+Cmd", 1, {}}, {"+D", 2, {}}, {"-Cmd", 3, {kPress}}});
    run_steps("key first", {spec_of("Alt+D"), false},
              {{"+D", 0, {}}, {"+Alt", 1, {kPress}}, {"-D", 2, {kRelease}}});
    // A spec without a key matches only while no named key is held, so A ends the hold and its
    // release begins a new one.
    run_steps("fn alone", {spec_of("Fn"), false},
              {{"+Fn", 0, {kPress}},
               {"~", 1, {}},  // a key without a name
               {"+A", 2, {kRelease}},
               {"-A", 3, {kPress}},
               {"-Fn", 4, {kRelease}}});
    run_steps("nothing armed", {std::nullopt, false}, {{"+Alt", 0, {}}, {"+D", 1, {}}});
}

// update_config itself produces no output, and it forgets a press that was on. A receiver
// therefore gets no release for it, as the empty steps after "arm Alt+E" and "disarm" show. Once
// Alt+D is armed again with the keys still down, the next event, even a repeat, gives a fresh
// press.
TEST(ListenerModel, ChangingTheArmedSpecClearsThePressSilently) {
    run_steps("changed", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}},
               {"+D", 1, {kPress}},
               {"arm Alt+E", 2, {}},
               {"~", 3, {}},
               {"arm Alt+D", 4, {}},
               {"~", 5, {kPress}}});
    // "D+Alt" parses to the same spec, so the press is kept. Had it been cleared, the repeat at 3
    // would press a second time.
    run_steps("same spec again", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}}, {"+D", 1, {kPress}}, {"arm D+Alt", 2, {}}, {"~", 3, {}}});
    run_steps("disarmed", {spec_of("Alt+D"), false},
              {{"+Alt", 0, {}}, {"+D", 1, {kPress}}, {"disarm", 2, {}}, {"-D", 3, {}}});
}

// A hold runs from the first key down until nothing is held, and durations count from its start:
// 100 to 150 gives 50. Size is the number of modifiers plus the key. Letting go of Shift leaves
// Cmd+K, two against three, so Cmd+Shift+K stays and is what the release reports.
TEST(ListenerModel, CaptureKeepsTheLargestCombinationOfOneHold) {
    run_steps("cmd shift k", {std::nullopt, true},
              {{"+Cmd", 100, {"capture press Cmd 0"}},
               {"+Shift", 110, {"capture press Cmd+Shift 10"}},
               {"+K", 120, {"capture press Cmd+Shift+K 20"}},
               {"-Shift", 130, {"capture press Cmd+Shift+K 30"}},
               {"-K", 140, {"capture press Cmd+Shift+K 40"}},
               {"-Cmd", 150, {"capture release Cmd+Shift+K 50"}},
               {"-Cmd", 160, {}}});
    run_steps("equal size switches", {std::nullopt, true},
              {{"+Cmd", 0, {"capture press Cmd 0"}},
               {"+A", 5, {"capture press Cmd+A 5"}},
               {"+B", 9, {"capture press Cmd+B 9"}},
               // Letting go of B leaves Cmd+A: the same size, so the latest wins.
               {"-B", 12, {"capture press Cmd+A 12"}},
               {"-A", 13, {"capture press Cmd+A 13"}},
               {"-Cmd", 14, {"capture release Cmd+A 14"}}});
    // Cmd up at 11 leaves only B, one against two, so Cmd+B stays. The hold ends when B goes up,
    // not when the modifier does.
    run_steps("smaller never replaces", {std::nullopt, true},
              {{"+Cmd", 0, {"capture press Cmd 0"}},
               {"+A", 5, {"capture press Cmd+A 5"}},
               {"+B", 9, {"capture press Cmd+B 9"}},
               {"-A", 10, {"capture press Cmd+B 10"}},
               {"-Cmd", 11, {"capture press Cmd+B 11"}},
               {"-B", 14, {"capture release Cmd+B 14"}}});
    // Unlike the trigger, capture answers repeats too, which keeps the reported duration growing.
    run_steps("repeats", {std::nullopt, true},
              {{"+A", 0, {"capture press A 0"}},
               {"~", 30, {"capture press A 30"}},
               {"~", 60, {"capture press A 60"}},
               {"-A", 70, {"capture release A 70"}}});
    // The time is unsigned, so 40 minus 50 would wrap to a huge number; the duration must stop at
    // 0.
    run_steps("clock before start", {std::nullopt, true},
              {{"+A", 50, {"capture press A 0"}}, {"-A", 40, {"capture release A 0"}}});
    run_steps("nothing held", {std::nullopt, true}, {{"-A", 0, {}}, {"~", 1, {}}});
}

TEST(ListenerModel, CaptureAndTriggerTogether) {
    // When one event produces both, the capture output comes first. At 9 the capture still shows
    // Alt+D, the largest of the hold, while the trigger already releases.
    run_steps("both", {spec_of("Alt+D"), true},
              {{"+Alt", 0, {"capture press Alt 0"}},
               {"+D", 7, {"capture press Alt+D 7", kPress}},
               {"-D", 9, {"capture press Alt+D 9", kRelease}},
               {"-Alt", 11, {"capture release Alt+D 11"}}});
    // Switching capture off drops the hold without a release. Switching it on starts nothing by
    // itself: the next event, at 20, opens a new hold with all that is down then, and its duration
    // counts from 20 and not from 0.
    run_steps("capture off mid-hold", {std::nullopt, true},
              {{"+Cmd", 0, {"capture press Cmd 0"}},
               {"capture off", 1, {}},
               {"+A", 2, {}},
               {"capture on", 3, {}},
               {"~", 20, {"capture press Cmd+A 0"}},
               {"-A", 25, {"capture press Cmd+A 5"}},
               {"-Cmd", 30, {"capture release Cmd+A 10"}}});
}

// The comparison is on the exact text, so renaming or reordering a field breaks it even where the
// JSON would mean the same.
TEST(ListenerPayloads, KeepTheirKeysInOrder) {
    EXPECT_EQ(payload(CaptureEvent{"Alt+D", Phase::Press, 412}).dump(),
              R"({"combo":"Alt+D","phase":"press","durationMs":412})");
    EXPECT_EQ(payload(CaptureEvent{"Cmd+Shift+K", Phase::Release, 0}).dump(),
              R"({"combo":"Cmd+Shift+K","phase":"release","durationMs":0})");
    // The largest 64-bit unsigned value has to come out digit for digit; passing through a signed
    // or floating-point type would change it.
    EXPECT_EQ(payload(CaptureEvent{"A", Phase::Press, 18446744073709551615ull}).dump(),
              R"({"combo":"A","phase":"press","durationMs":18446744073709551615})");
    EXPECT_EQ(payload(TriggerEvent{Phase::Press}).dump(), R"({"phase":"press"})");
    EXPECT_EQ(payload(TriggerEvent{Phase::Release}).dump(), R"({"phase":"release"})");
}

}  // namespace
