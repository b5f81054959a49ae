#include "insertion/insertion.h"

#include <limits>

namespace orvane::insertion {

std::string format_limit(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms < 1000) {
        return std::to_string(ms) + "ms";
    }
    std::string text = std::to_string(ms / 1000);
    auto fraction = ms % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text + "s";
}

std::optional<std::string> insert_at_cursor(const Environment& env, std::string_view text,
                                            std::optional<std::uint64_t> timeout_ms) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto before = env.snapshot();

    std::shared_ptr<void> keymap_hold;
    auto error = env.run_on_main([&]() -> std::optional<std::string> {
        std::unique_ptr<Synthesiser> synth;
        try {
            synth = env.create();
        } catch (const std::exception& e) {
            return env.synthesiser_name + " init: " + e.what();
        }
        try {
            keymap_hold = synth->type(text);
        } catch (const std::exception& e) {
            return env.synthesiser_name + " text: " + e.what();
        }
        synth.reset();
        return std::nullopt;
    });
    if (error) {
        return error;
    }
    const auto typed_at = env.now();

    // A limit beyond what the clock can hold waits for as long as it can.
    constexpr auto kMaxMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000 / 2);
    std::chrono::milliseconds limit =
        timeout_ms ? std::chrono::milliseconds(std::min(*timeout_ms, kMaxMs)) : kDefaultWait;
    const auto deadline = typed_at + limit;
    bool moved = false;
    for (;;) {
        if (env.snapshot() != before) {
            moved = true;
            break;
        }
        if (env.now() >= deadline) {
            env.log("[insertion] caret unverified within " + format_limit(limit) +
                    " \u2014 assuming keystrokes delivered");
            break;
        }
        env.sleep(kPollInterval);
    }

    // Borrowed keys go back once the application has shown that it read the
    // key strokes, or after a grace period when it could not show it.
    if (keymap_hold && !moved) {
        auto now = env.now();
        if (now < typed_at + kRestoreGrace) {
            env.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(typed_at +
                                                                            kRestoreGrace - now));
        }
    }
    keymap_hold.reset();
    return std::nullopt;
}

std::optional<std::string> simulate_paste(const Environment& env) {
    return env.run_on_main([&]() -> std::optional<std::string> {
        std::unique_ptr<Synthesiser> synth;
        try {
            synth = env.create();
        } catch (const std::exception& e) {
            return env.synthesiser_name + " init: " + e.what();
        }
        try {
            synth->key(Key::Control, Direction::Press);
        } catch (const std::exception& e) {
            return std::string("press: ") + e.what();
        }
        try {
            synth->key(Key::V, Direction::Click);
        } catch (const std::exception& e) {
            return std::string("click v: ") + e.what();
        }
        try {
            synth->key(Key::Control, Direction::Release);
        } catch (const std::exception& e) {
            return std::string("release: ") + e.what();
        }
        return std::nullopt;
    });
}

}  // namespace orvane::insertion
