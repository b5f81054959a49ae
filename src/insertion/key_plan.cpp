/*
 * Decodes the text to code points, then walks them once, turning each into a stroke on a key the
 * map already has or on a spare key borrowed for it. Spare keys are filled in pairs, plain then
 * shifted, and a repeated character reuses its first choice. The last borrowed key may be adjusted
 * after the walk, once it is known to hold a single character. Failures throw, so a caller gets a
 * whole plan or none.
 */
#include "insertion/key_plan.h"

#include <cstdio>

namespace orvane::insertion {
namespace {

std::string code_point_name(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Captures `i` by reference, so the message names the lead byte of the failing sequence, even
    // when a later byte is the wrong one.
    auto bad = [&] { throw PlanError("text is not valid UTF-8 at byte " + std::to_string(i)); };
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            extra = 1, c = lead & 0x1f, min = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2, c = lead & 0x0f, min = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3, c = lead & 0x07, min = 0x10000;
        } else {
            bad();
        }
        // `i + extra` is the sequence's last byte; checking it here keeps the loop below within
        // the text.
        if (i + extra >= text.size()) {
            bad();
        }
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                bad();
            }
            c = (c << 6) | (next & 0x3f);
        }
        // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach. Surrogates and values past U+10FFFF fail too.
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
            bad();
        }
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

KeyPlan plan_keys(std::string_view text, const KeymapView& keymap) {
    std::u32string chars = decode_utf8(text);
    KeyPlan plan;
    plan.strokes.reserve(chars.size());
    // Characters given to spare keys, in order of first use.
    std::unordered_map<char32_t, KeyChoice> borrowed;
    std::size_t missing = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'\r') {
            if (i + 1 < chars.size() && chars[i + 1] == U'\n') {
                continue;  // the newline that follows types the Return
            }
            c = U'\n';
        }
        if (is_control(c) && c != U'\n' && c != U'\t') {
            throw PlanError("cannot type control character " + code_point_name(c));
        }
        if (auto found = keymap.keys.find(c); found != keymap.keys.end()) {
            plan.strokes.push_back(found->second);
            continue;
        }
        if (c == U'\n' || c == U'\t') {
            throw PlanError(std::string("the keyboard map has no ") +
                            (c == U'\n' ? "Return" : "Tab") + " key");
        }
        auto slot = borrowed.find(c);
        if (slot == borrowed.end()) {
            // Two characters share a key: indexes 0 and 1 give spare[0] without and with Shift,
            // index 2 starts spare[1].
            std::size_t index = missing++;
            if (index / 2 < keymap.spare.size()) {
                KeyChoice choice{keymap.spare[index / 2], index % 2 == 1};
                slot = borrowed.emplace(c, choice).first;
                if (index % 2 == 0) {
                    plan.slots.push_back({choice.keycode, {c}});
                } else {
                    // An odd index directly follows the even one that opened its slot, so the last
                    // slot is the right one.
                    plan.slots.back().chars.push_back(c);
                }
            }
        }
        // With no spare key left the walk goes on without a stroke, only counting; the check after
        // the loop then throws.
        if (slot != borrowed.end()) {
            plan.strokes.push_back(slot->second);
        }
    }
    if (missing > keymap.spare.size() * 2) {
        throw PlanError(std::to_string(missing) +
                        " characters are missing from the keyboard map but only " +
                        std::to_string(keymap.spare.size() * 2) + " spare key slots are free");
    }
    // The server stores a key given one character with a case as its lower
    // and upper case: a capital alone would come out small. Plan it so.
    if (!plan.slots.empty() && plan.slots.back().chars.size() == 1 && keymap.cases) {
        SlotAssignment& last = plan.slots.back();
        char32_t c = last.chars[0];
        CasePair pair = keymap.cases(c);
        if (pair.lower != pair.upper && (c == pair.lower || c == pair.upper)) {
            last.chars = {pair.lower, pair.upper};
            for (KeyChoice& stroke : plan.strokes) {
                // Matching by key code relies on spare codes being absent from `keymap.keys`;
                // otherwise strokes of other characters would change too.
                if (stroke.keycode == last.keycode) {
                    stroke.shift = c == pair.upper;
                }
            }
        }
    }
    return plan;
}

}  // namespace orvane::insertion
