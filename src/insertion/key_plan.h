// Turns a text into the complete list of key strokes that types it, before
// any key is touched: characters the keyboard map already has use their own
// key, the others are given spare key codes that are remapped for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::insertion {

// A key that produces a character without modifiers or with Shift only.
struct KeyChoice {
    std::uint8_t keycode = 0;
    bool shift = false;
    bool operator==(const KeyChoice&) const = default;
};

// The lower and upper case of a character as the keyboard map pairs them
// (the same character twice when it has no case).
struct CasePair {
    char32_t lower = 0;
    char32_t upper = 0;
};

// What the current keyboard map offers: characters reachable in the active
// group ("\n" and "\t" stand for Return and Tab), key codes that carry no
// symbol at all and may be borrowed, and how the map pairs cases.
struct KeymapView {
    std::unordered_map<char32_t, KeyChoice> keys;
    std::vector<std::uint8_t> spare;
    // Unset: no character has a case.
    std::function<CasePair(char32_t)> cases;
};

// A spare key code given one or two characters: the first without Shift,
// the second with Shift. The server stores a key given a single character
// with a case as that character's lower and upper case, so such a key is
// planned with both.
struct SlotAssignment {
    std::uint8_t keycode = 0;
    std::vector<char32_t> chars;
    bool operator==(const SlotAssignment&) const = default;
};

struct KeyPlan {
    std::vector<SlotAssignment> slots;
    std::vector<KeyChoice> strokes;  // one press and release each, in order
};

// Why a text cannot be typed; nothing has been sent when this is thrown.
struct PlanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes strict UTF-8 into code points. Throws PlanError on malformed input.
std::u32string decode_utf8(std::string_view text);

// Builds the whole plan for `text`. "\r\n" and a lone "\r" are typed as
// Return. Throws PlanError for malformed UTF-8, control characters other than
// newline and tab, and for more missing characters than the spare keys hold.
KeyPlan plan_keys(std::string_view text, const KeymapView& keymap);

}  // namespace orvane::insertion
