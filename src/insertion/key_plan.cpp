#include "insertion/key_plan.h"

#include <cstdio>
#include <optional>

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
    // Characters given to spare keys, by slot index and level.
    std::unordered_map<char32_t, std::pair<std::size_t, bool>> borrowed;
    std::vector<std::vector<char32_t>> slots;
    std::optional<std::size_t> open_slot;  // holds one character without a case
    std::size_t missing = 0;
    // Strokes on borrowed keys hold the slot index until the slots are known.
    std::vector<std::pair<std::size_t, std::size_t>> pending;  // stroke, slot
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
            ++missing;
            if (open_slot) {
                slots[*open_slot].push_back(c);
                borrowed.emplace(c, std::pair{*open_slot, true});
                open_slot.reset();
            } else {
                slots.push_back({c});
                open_slot = slots.size() - 1;
                borrowed.emplace(c, std::pair{slots.size() - 1, false});
            }
            slot = borrowed.find(c);
        }
        pending.emplace_back(plan.strokes.size(), slot->second.first);
        plan.strokes.push_back(KeyChoice{0, slot->second.second});
    }
    // A key given one character with a case is stored with both cases, the
    // lower without Shift: plan it that way.
    if (open_slot && keymap.cases) {
        char32_t c = slots[*open_slot][0];
        CasePair pair = keymap.cases(c);
        if (pair.lower != pair.upper && (c == pair.lower || c == pair.upper)) {
            slots[*open_slot] = {pair.lower, pair.upper};
            borrowed[c].second = c == pair.upper;
            for (auto& stroke : pending) {
                if (stroke.second == *open_slot) {
                    plan.strokes[stroke.first].shift = c == pair.upper;
                }
            }
        }
    }
    if (slots.size() > keymap.spare.size()) {
        throw PlanError(std::to_string(missing) +
                        " characters are missing from the keyboard map but only " +
                        std::to_string(keymap.spare.size() * 2) + " spare key slots are free");
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        plan.slots.push_back({keymap.spare[index], std::move(slots[index])});
    }
    for (const auto& [stroke, index] : pending) {
        plan.strokes[stroke].keycode = keymap.spare[index];
    }
    return plan;
}

}  // namespace orvane::insertion
