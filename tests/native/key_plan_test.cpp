/*
 * Checks how text is turned into key strokes, and how characters that the keyboard lacks are
 * placed on spare keys. Two tables feed plan_keys: one compares the strokes and slots of the
 * finished plan, the other the text of the PlanError thrown instead of a plan. A small made-up
 * keymap is built afresh for each case, so no case can affect another. The separate tests at the
 * end cover a long text with repeated characters and the UTF-8 decoder on its own.
 */
#include "insertion/key_plan.h"

#include <gtest/gtest.h>

using namespace orvane::insertion;

namespace {

// A small US-like map: a-z plain, A-Z shifted, digits, space, "!" shifted,
// Return and Tab; spare keys 200 and 201.
KeymapView us_keymap(std::vector<std::uint8_t> spare = {200, 201}) {
    KeymapView view;
    // Key codes run on from 38 in alphabet order, so a is 38, b is 39 and t, 19 places on, is 57.
    // Subtracting 32 from a small ASCII letter gives its capital, which sits on the same key with
    // Shift.
    for (char32_t c = U'a'; c <= U'z'; ++c) {
        view.keys[c] = {static_cast<std::uint8_t>(38 + (c - U'a')), false};
        view.keys[c - 32] = {static_cast<std::uint8_t>(38 + (c - U'a')), true};
    }
    for (char32_t c = U'0'; c <= U'9'; ++c) {
        view.keys[c] = {static_cast<std::uint8_t>(10 + (c - U'0')), false};
    }
    view.keys[U' '] = {65, false};
    // Shares key 10 with the digit 0 and differs only in Shift, so the case with "aA!" ends in
    // {10, true}.
    view.keys[U'!'] = {10, true};
    view.keys[U'\n'] = {36, false};
    view.keys[U'\t'] = {23, false};
    view.spare = std::move(spare);
    return view;
}

// The same map with Latin letter cases, as the server pairs them.
KeymapView cased_keymap() {
    KeymapView view = us_keymap({200, 201, 202});
    // Returns the small form first and the capital second, whichever of the two was passed in.
    view.cases = [](char32_t c) -> CasePair {
        // The two strings are matched by position, so a letter added to one needs its partner at
        // the same place in the other.
        const std::u32string lower = U"\u00e7\u00e9\u00e8\u00ef";
        const std::u32string upper = U"\u00c7\u00c9\u00c8\u00cf";
        if (auto at = lower.find(c); at != std::u32string::npos) {
            return {c, upper[at]};
        }
        if (auto at = upper.find(c); at != std::u32string::npos) {
            return {lower[at], c};
        }
        // Two equal halves mean that the character has no other case, as with the dash and the
        // quotation mark in the cases below.
        return {c, c};
    };
    return view;
}

struct PlanCase {
    const char* name;
    std::string text;
    // A key code and whether Shift is held, one entry for each key press in typing order.
    std::vector<KeyChoice> strokes;
    // The characters given to a spare key: the first is typed plain, the second with Shift.
    std::vector<SlotAssignment> slots;
    bool cased = false;  // planned on cased_keymap()
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, BuildsTheWholePlan) {
    const auto& c = GetParam();
    KeyPlan plan = plan_keys(c.text, c.cased ? cased_keymap() : us_keymap());
    EXPECT_EQ(plan.strokes, c.strokes);
    // Slots include a case partner added by the planner. For three capitals on the cased map, the
    // first two fill both levels of key 200. The third is alone on 201, so its small form takes
    // the plain level and its own stroke is {201, true}.
    EXPECT_EQ(plan.slots, c.slots);
}

// Missing characters take levels in order of first appearance, plain before Shift, then move on to
// the next key: the third Greek letter lands on 201. A carriage return with a line feed is one
// press of key 36, and so is either of them alone. The name becomes part of the test's name, so it
// has to be unique here and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTable,
    ::testing::Values(
        PlanCase{"empty", "", {}, {}},
        PlanCase{"plain_and_shifted", "aA!", {{38, false}, {38, true}, {10, true}}, {}},
        PlanCase{"newline_tab", "a\n\tb", {{38, false}, {36, false}, {23, false}, {39, false}}, {}},
        PlanCase{"crlf_is_one_return",
                 "a\r\nb\rc",
                 {{38, false}, {36, false}, {39, false}, {36, false}, {40, false}},
                 {}},
        // é first (plain level of 200), then è (Shift level of 200), then é again.
        PlanCase{"missing_chars_share_spare_levels",
                 "\u00e9t\u00e8\u00e9",
                 {{200, false}, {57, false}, {200, true}, {200, false}},
                 {{200, {U'\u00e9', U'\u00e8'}}}},
        PlanCase{"third_missing_char_takes_next_key",
                 "\u03b1\u03b2\u03b3",
                 {{200, false}, {200, true}, {201, false}},
                 {{200, {U'\u03b1', U'\u03b2'}}, {201, {U'\u03b3'}}}},
        PlanCase{"astral_emoji_is_one_character",
                 "\U0001F600",
                 {{200, false}},
                 {{200, {U'\U0001F600'}}}}),
    [](const auto& info) { return info.param.name; });

// Each spare key holds what the server will store for it: a letter left
// alone on a key gets both its cases, so one capital alone types as itself.
INSTANTIATE_TEST_SUITE_P(
    Capitals, PlanTable,
    ::testing::Values(
        PlanCase{"one_capital",
                 "\u00c7a",
                 {{200, true}, {38, false}},
                 {{200, {U'\u00e7', U'\u00c7'}}},
                 true},
        PlanCase{
            "one_small_letter", "\u00e9", {{200, false}}, {{200, {U'\u00e9', U'\u00c9'}}}, true},
        PlanCase{"two_capitals",
                 "\u00c7\u00c9",
                 {{200, false}, {200, true}},
                 {{200, {U'\u00c7', U'\u00c9'}}},
                 true},
        PlanCase{"three_capitals",
                 "\u00c9\u00c8\u00cf",
                 {{200, false}, {200, true}, {201, true}},
                 {{200, {U'\u00c9', U'\u00c8'}}, {201, {U'\u00ef', U'\u00cf'}}},
                 true},
        PlanCase{"capital_after_caseless",
                 "\u2014\u201c\u00c7\u00c7",
                 {{200, false}, {200, true}, {201, true}, {201, true}},
                 {{200, {U'\u2014', U'\u201c'}}, {201, {U'\u00e7', U'\u00c7'}}},
                 true},
        PlanCase{"one_caseless_alone", "\u2014", {{200, false}}, {{200, {U'\u2014'}}}, true}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> spare;
    std::string error;
};

class PlanErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PlanErrors, RefusesBeforeAnyKeyStroke) {
    const auto& c = GetParam();
    try {
        plan_keys(c.text, us_keymap(c.spare));
        // Reached only when plan_keys returned a plan. An exception of another type is not caught
        // here, and GoogleTest reports it as a failure.
        FAIL() << "no error";
    } catch (const PlanError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
    }
}

// Each spare key offers two slots, so one key cannot hold three missing characters. Byte positions
// count from zero and name the start of the bad sequence: in the truncated case a and b are bytes
// 0 and 1, and the unfinished lead byte is at 2. The last two rows are well-shaped sequences for
// values that UTF-8 forbids: a surrogate, and one past U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanErrors,
    ::testing::Values(
        ErrorCase{"bell", "a\x07", {200}, "cannot type control character U+0007"},
        ErrorCase{"c1_control", "a\u0085", {200}, "cannot type control character U+0085"},
        ErrorCase{"escape", "\x1b", {200}, "cannot type control character U+001B"},
        ErrorCase{"too_many_missing",
                  "\u03b1\u03b2\u03b3",
                  {200},
                  "3 characters are missing from the keyboard map but only 2 spare key slots "
                  "are free"},
        ErrorCase{"no_spare_keys",
                  "\u00e9",
                  {},
                  "1 characters are missing from the keyboard map but only 0 spare key slots "
                  "are free"},
        ErrorCase{"truncated_sequence", "ab\xc3", {200}, "text is not valid UTF-8 at byte 2"},
        ErrorCase{"stray_continuation", "\x80", {200}, "text is not valid UTF-8 at byte 0"},
        ErrorCase{"overlong_slash", "\xc0\xaf", {200}, "text is not valid UTF-8 at byte 0"},
        ErrorCase{"surrogate", "\xed\xa0\x80", {200}, "text is not valid UTF-8 at byte 0"},
        ErrorCase{
            "beyond_unicode", "\xf4\x90\x80\x80", {200}, "text is not valid UTF-8 at byte 0"}),
    [](const auto& info) { return info.param.name; });

// Each round types two missing characters and a space, so 500 rounds give 1500 strokes. The two
// distinct characters exactly fill the two levels of the single spare key; a slot per occurrence
// would run out in the second round.
TEST(PlanKeys, RepeatedMissingCharactersUseOneSlot) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "\u00e9\u00e0 ";
    }
    KeyPlan plan = plan_keys(text, us_keymap({200}));
    EXPECT_EQ(plan.strokes.size(), 1500u);
    // An assertion that stops the test, because the next line reads the first slot.
    ASSERT_EQ(plan.slots.size(), 1u);
    EXPECT_EQ(plan.slots[0].chars, (std::vector<char32_t>{U'\u00e9', U'\u00e0'}));
}

TEST(DecodeUtf8, DecodesEveryLength) {
    // The four characters take one, two, three and four bytes in that order.
    EXPECT_EQ(decode_utf8("a\u00e9\u6771\U0001F600"), U"a\u00e9\u6771\U0001F600");
}

}  // namespace
