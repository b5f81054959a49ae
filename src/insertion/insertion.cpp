#include "insertion/insertion.h"

#include <algorithm>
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

std::chrono::milliseconds read_wait(std::string_view text) {
    auto chars = static_cast<std::chrono::milliseconds::rep>(
        std::count_if(text.begin(), text.end(),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
    return std::min(kReadWaitMax, kReadWaitBase + kReadWaitPerChar * chars);
}

std::optional<std::string> insert_at_cursor(const Environment& env, std::string_view text,
                                            std::optional<std::uint64_t> timeout_ms) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto before = env.snapshot();

    std::unique_ptr<SentKeys> sent;
    auto error = env.run_on_main([&]() -> std::optional<std::string> {
        std::unique_ptr<Synthesiser> synth;
        try {
            synth = env.create();
        } catch (const std::exception& e) {
            return env.synthesiser_name + " init: " + e.what();
        }
        try {
            sent = synth->type(text);
        } catch (const std::exception& e) {
            return env.synthesiser_name + " text: " + e.what();
        }
        synth.reset();
        return std::nullopt;
    });
    if (error) {
        return error;
    }

    // Lent keys keep their characters until the window has read the strokes,
    // however long it takes; the wait only tells when the text has landed.
    if (sent) {
        auto limit = read_wait(text);
        if (sent->wait_read(limit) == SentKeys::Read::NotYet) {
            env.log("[insertion] the focused window has not read the keys within " +
                    format_limit(limit) + " \u2014 they keep their characters until it has");
        }
        sent.reset();
    }
    const auto typed_at = env.now();

    // A limit beyond what the clock can hold waits for as long as it can.
    constexpr auto kMaxMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000 / 2);
    std::chrono::milliseconds limit =
        timeout_ms ? std::chrono::milliseconds(std::min(*timeout_ms, kMaxMs)) : kDefaultWait;
    const auto deadline = typed_at + limit;
    for (;;) {
        // A snapshot that could not be read says nothing about the caret.
        auto now = env.snapshot();
        if (now != before && !now.element.empty()) {
            break;
        }
        if (env.now() >= deadline) {
            env.log("[insertion] caret unverified within " + format_limit(limit) +
                    " \u2014 assuming keystrokes delivered");
            break;
        }
        env.sleep(kPollInterval);
    }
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
