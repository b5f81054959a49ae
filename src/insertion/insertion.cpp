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

SentKeys::Read PendingPaste::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Another caller is waiting on the window: its answer is this one's.
    if (!done_.wait_for(lock, limit, [&] { return !waiting_ || settled_; })) {
        return SentKeys::Read::NotYet;
    }
    if (settled_) {
        return *settled_;
    }
    waiting_ = true;
    lock.unlock();
    auto read = watch_->wait_read(limit);
    lock.lock();
    waiting_ = false;
    if (read != SentKeys::Read::NotYet) {
        settled_ = read;
    }
    done_.notify_all();
    return read;
}

bool PasteGate::wait_free(std::chrono::milliseconds limit, bool same_window) {
    std::shared_ptr<PendingPaste> latest;
    {
        std::lock_guard lock(mutex_);
        latest = latest_;
    }
    if (!latest || latest->settled() || (same_window && !latest->concerns_focus())) {
        return true;
    }
    return latest->wait(limit) != SentKeys::Read::NotYet;
}

std::shared_ptr<PendingPaste> PasteGate::hold(std::unique_ptr<SentKeys> watch) {
    auto pending = std::make_shared<PendingPaste>(std::move(watch));
    std::lock_guard lock(mutex_);
    latest_ = pending;
    return pending;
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
    // Keys sent now would overtake a paste the window has not read yet.
    if (env.gate && !env.gate->wait_free(kPasteGateWait, true)) {
        env.log("[insertion] the focused window has not read an earlier paste within " +
                format_limit(kPasteGateWait) + " \u2014 typing the next text all the same");
    }
    std::unique_ptr<SentKeys> sent;
    TypeTimings timings;
    bool typed = false;
    auto posted = env.now();
    auto on_main = posted;
    // On the main thread: a synthesiser for this one text. With `at_once`
    // the text is typed only into a window that can say when it has read
    // the strokes; any other first has its caret read, off the main thread,
    // for a focused application may be slow to answer.
    auto attempt = [&](bool at_once) {
        posted = env.now();
        return env.run_on_main([&]() -> std::optional<std::string> {
            on_main = env.now();
            std::unique_ptr<Synthesiser> synth;
            try {
                synth = env.create();
            } catch (const std::exception& e) {
                return env.synthesiser_name + " init: " + e.what();
            }
            if (at_once && !synth->target_confirms()) {
                return std::nullopt;
            }
            try {
                sent = synth->type(text);
            } catch (const std::exception& e) {
                return env.synthesiser_name + " text: " + e.what();
            }
            typed = true;
            timings = synth->timings();
            return std::nullopt;
        });
    };
    const auto started = env.now();
    std::optional<platform::caret::CaretSnapshot> before;
    auto caret_read = std::chrono::steady_clock::duration::zero();
    auto error = attempt(true);
    if (!error && !typed) {
        const auto asked = env.now();
        before = env.snapshot();
        caret_read = env.now() - asked;
        error = attempt(false);
    }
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
    auto read = SentKeys::Read::Unknown;
    if (sent) {
        auto wait = lent ? read_wait(text) : limit;
        read = sent->wait_read(wait);
        if (read == SentKeys::Read::NotYet) {
            env.log(
                lent ? "[insertion] the focused window has not read the keys within " +
                           format_limit(wait) + " \u2014 they keep their characters until it has"
                     : "[insertion] the focused window has not said within " + format_limit(wait) +
                           " that it read the keys \u2014 assuming keystrokes delivered");
        }
        sent.reset();
    }
    const auto typed_at = env.now();
    const auto deadline = (lent ? typed_at : sent_at) + limit;
    // The caret is the evidence for a window that cannot say it read the
    // keys; a window that can has said so, or been reported above.
    while (before && read != SentKeys::Read::Confirmed) {
        // A snapshot that could not be read says nothing about the caret.
        auto now = env.snapshot();
        if (now != *before && !now.element.empty()) {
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
        env.trace("[insertion] stages: caret before " + ms(caret_read) + ", main-thread hop " +
                  ms(on_main - posted) + ", keymap plan " + ms(timings.plan) + ", typing " +
                  ms(timings.typing) + ", confirmation " + ms(typed_at - sent_at) +
                  ", caret after " + ms(env.now() - typed_at) + ", whole " +
                  ms(env.now() - started));
    }
    return std::nullopt;
}

Pasted paste(const Environment& env, const std::optional<std::string>& text) {
    // The clipboard keeps a text while its window may still read it.
    auto turn = env.gate ? env.gate->take_turn() : std::unique_lock<std::mutex>();
    if (env.gate && !env.gate->wait_free(kPasteGateWait, false)) {
        return {"the clipboard still holds an earlier text that its window has not read (" +
                    format_limit(kPasteGateWait) + ")",
                false};
    }
    std::unique_ptr<SentKeys> watch;
    auto error = env.run_on_main([&]() -> std::optional<std::string> {
        if (text) {
            env.offer(*text);
        }
        std::unique_ptr<Synthesiser> synth;
        try {
            synth = env.create();
        } catch (const std::exception& e) {
            return env.synthesiser_name + " init: " + e.what();
        }
        auto pasted = synth->watch_paste();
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
        watch = std::move(pasted);
        return std::nullopt;
    });
    if (error) {
        return {error, false};
    }
    if (!watch) {
        return {};  // nothing can tell whether the window read it
    }
    // Off the main thread: the window reads the clipboard from it.
    auto pending = env.gate ? env.gate->hold(std::move(watch))
                            : std::make_shared<PendingPaste>(std::move(watch));
    turn = {};
    auto read = pending->wait(kPasteWaitSilent);
    if (read == SentKeys::Read::NotYet) {
        env.log("[insertion] the focused window has not read the clipboard within " +
                format_limit(kPasteWaitSilent) + " \u2014 the text stays there, ready to paste");
    } else if (read == SentKeys::Read::Unknown) {
        env.log(
            "[insertion] the focused window handled the paste shortcut without reading the "
            "clipboard \u2014 the text stays there, ready to paste");
    }
    return {std::nullopt, read == SentKeys::Read::Confirmed};
}

std::optional<std::string> simulate_paste(const Environment& env) {
    return paste(env, std::nullopt).error;
}

}  // namespace orvane::insertion
