#include "insertion/insertion.h"

#include <algorithm>
#include <cstdio>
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
    const auto started = env.now();
    const auto before = env.snapshot();
    const auto posted = env.now();

    std::unique_ptr<SentKeys> sent;
    TypeTimings timings;
    auto on_main = posted;
    auto error = env.run_on_main([&]() -> std::optional<std::string> {
        on_main = env.now();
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
        timings = synth->timings();
        synth.reset();
        return std::nullopt;
    });
    if (error) {
        return error;
    }

    // A limit beyond what the clock can hold waits for as long as it can.
    constexpr auto kMaxMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000 / 2);
    std::chrono::milliseconds limit =
        timeout_ms ? std::chrono::milliseconds(std::min(*timeout_ms, kMaxMs)) : kDefaultWait;

    const auto sent_at = env.now();
    // Lent keys keep their characters until the window has read the strokes,
    // however long it takes; the wait tells when the text has landed.
    const bool lent = sent && sent->lent();
    bool confirmed = false;
    if (sent) {
        auto wait = lent ? read_wait(text) : limit;
        auto read = sent->wait_read(wait);
        confirmed = read == SentKeys::Read::Confirmed;
        if (read == SentKeys::Read::NotYet && lent) {
            env.log("[insertion] the focused window has not read the keys within " +
                    format_limit(wait) + " \u2014 they keep their characters until it has");
        }
        sent.reset();
    }
    const auto typed_at = env.now();
    const auto deadline = (lent ? typed_at : sent_at) + limit;
    // A window that has answered after reading the keys needs no caret as
    // evidence.
    while (!confirmed) {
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
    if (env.trace) {
        auto ms = [](auto d) {
            char out[32];
            std::snprintf(out, sizeof out, "%.1f ms",
                          std::chrono::duration<double, std::milli>(d).count());
            return std::string(out);
        };
        env.trace("[insertion] stages: caret before " + ms(posted - started) +
                  ", main-thread hop " + ms(on_main - posted) + ", keymap plan " +
                  ms(timings.plan) + ", typing " + ms(timings.typing) + ", confirmation " +
                  ms(typed_at - sent_at) + ", caret after " + ms(env.now() - typed_at));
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
