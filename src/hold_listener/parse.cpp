/*
 * Turns combination text into a ShortcutSpec and keeps track of the held keys in terms that can be
 * compared with it. parse splits the text at '+', rejects empty tokens, then sorts each token into
 * the modifier set or the single key slot. set_key updates the held names and the latest key, and
 * combo writes the current state back in the same notation.
 */
#include "hold_listener/parse.h"

#include <array>
#include <vector>

namespace orvane::hold_listener {
namespace {

std::optional<Modifier> modifier_token(std::string_view token) {
    if (token == "Fn") {
        return Modifier::Fn;
    }
    // These spellings are one modifier, so "Cmd+Super" is refused as a duplicate.
    if (token == "Cmd" || token == "Meta" || token == "Super" || token == "CmdOrCtrl") {
        return Modifier::Cmd;
    }
    if (token == "Ctrl") {
        return Modifier::Ctrl;
    }
    if (token == "Alt") {
        return Modifier::Alt;
    }
    if (token == "Shift") {
        return Modifier::Shift;
    }
    return std::nullopt;
}

// "F" followed by decimal digits worth 1 to 12; leading zeros are allowed.
bool function_key_token(std::string_view token) {
    if (token.size() < 2 || token[0] != 'F') {
        return false;
    }
    std::string_view digits = token.substr(1);
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping above 12 also bounds the value, so a long digit string cannot overflow it.
        if (value > 12) {
            return false;
        }
    }
    return value >= 1;
}

bool key_token(std::string_view token) {
    // Single characters are settled here, so a lone "F" is the letter key; lowercase letters are
    // refused.
    if (token.size() == 1) {
        char c = token[0];
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    static constexpr std::array<std::string_view, 10> kNamed = {
        "Up", "Down", "Left", "Right", "Tab", "Space", "Return", "Escape", "Delete", "Backspace"};
    for (auto name : kNamed) {
        if (token == name) {
            return true;
        }
    }
    return function_key_token(token);
}

// Keeps empty pieces for parse to find: "Alt++D" gives "Alt", "" and "D", and an empty text gives
// one empty token. The views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

}  // namespace

std::string_view display_name(Modifier modifier) {
    switch (modifier) {
        case Modifier::Fn:
            return "Fn";
        case Modifier::Cmd:
            return "Cmd";
        case Modifier::Ctrl:
            return "Ctrl";
        case Modifier::Alt:
            return "Alt";
        case Modifier::Shift:
            return "Shift";
    }
    return "";
}

std::variant<ShortcutSpec, std::string> ShortcutSpec::parse(std::string_view text) {
    auto tokens = split(text);
    for (auto token : tokens) {
        if (token.empty()) {
            return std::string("empty token");
        }
    }
    ShortcutSpec spec;
    for (auto token : tokens) {
        if (auto modifier = modifier_token(token)) {
            if (!spec.modifiers.insert(*modifier).second) {
                return std::string("duplicate modifier");
            }
        } else if (key_token(token)) {
            if (spec.key) {
                return std::string("multiple keys");
            }
            spec.key = std::string(token);
        } else {
            return std::string("unsupported key");
        }
    }
    // Modifiers alone are enough, so "Fn" passes while "D" does not.
    if (spec.modifiers.empty()) {
        return std::string("native shortcut requires a modifier");
    }
    return spec;
}

void InputState::set_key(std::string name, bool pressed) {
    if (pressed) {
        held.insert(name);
        key = std::move(name);
        return;
    }
    held.erase(name);
    if (key == name) {
        // The order of presses is not recorded, so the byte-wise greatest held name takes over:
        // with "A" and "D" left, key becomes "D".
        key = held.empty() ? std::nullopt : std::optional<std::string>(*held.rbegin());
    }
}

std::optional<std::string> InputState::combo() const {
    if (modifiers.empty() && held.empty()) {
        return std::nullopt;
    }
    std::string text;
    // The set iterates in enum order, so the text does not depend on which modifier went down
    // first. Of the held keys only the current one is added, even when there are several.
    for (Modifier modifier : modifiers) {
        if (!text.empty()) {
            text += '+';
        }
        text += display_name(modifier);
    }
    if (key && held.contains(*key)) {
        if (!text.empty()) {
            text += '+';
        }
        text += *key;
    }
    return text;
}

}  // namespace orvane::hold_listener
