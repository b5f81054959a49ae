/*
 * Keeps the meeting microphone going across stream failures by running one worker after another on
 * the source's thread. run() blocks inside each worker; when one that had started ends, it feeds
 * timed silence to the chunk sink and retries until a worker opens or the reconnect window closes.
 * stop() may come from another thread and shares stopping_ and worker_ with run() under the mutex.
 * stopping_ is never cleared, so a source serves for one run.
 */
#include "audio_mix/mic_source.h"

#include <algorithm>

namespace orvane::audio_mix {

namespace {

using Clock = std::chrono::steady_clock;

// This prefix is how run() recognises an error that ends the stream, so it must match the worker's
// wording.
constexpr std::string_view kStreamError = "stream error: ";
// Silence goes out in pieces of 100 ms, like the mix's frames.
constexpr std::size_t kSilenceSamples = 1600;
constexpr std::chrono::milliseconds kSilenceStep{100};

}  // namespace

void MicSource::run(const microphone::worker::Ack& ack) {
    bool first = true;
    Clock::time_point lost_at;
    std::uint64_t fed = 0;
    std::string failure;
    for (;;) {
        auto channel = microphone::worker::command_channel();
        {
            // Checking stopping_ and publishing the sender under one lock leaves no gap: a stop()
            // is either seen here or finds a worker to send Shutdown to.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            worker_ = channel.sender;
        }
        // A stream failure ends the worker; it is kept here, and reported
        // only if no new worker opens in time. Other errors (a resampler
        // failure, while capture goes on) go out at once.
        std::optional<std::string> stream_failure;
        microphone::worker::ErrorSink errors = [this, &stream_failure](const std::string& text) {
            if (text.starts_with(kStreamError)) {
                stream_failure = text;
            } else {
                setup_.errors(text);
            }
        };
        // The muted flag is shared by successive workers, so a mute survives a reconnect; the
        // other two flags are new for each.
        microphone::worker::SessionConfig config{std::nullopt, 16000, setup_.muted,
                                                 std::make_shared<std::atomic<bool>>(true),
                                                 std::make_shared<std::atomic<bool>>(false)};
        bool started = false;
        try {
            microphone::worker::run_worker(
                setup_.input, config, setup_.chunks, setup_.levels, errors,
                [&](std::optional<std::string> reply) {
                    started = !reply.has_value();
                    if (first) {
                        ack(std::move(reply));
                    }
                },
                channel.sender, std::move(channel.receiver), setup_.keep_warm);
        } catch (const std::exception&) {
            if (first) {
                throw;  // the starter learns that the worker died
            }
        }
        {
            std::lock_guard lock(mutex_);
            worker_.reset();
            if (stopping_) {
                return;
            }
        }
        if (first) {
            first = false;
            if (!started) {
                return;  // the starter reports the failure
            }
        }
        // Only a worker that had started resets the clock. Failed attempts keep the first loss
        // time and its error text, so the window covers the whole outage.
        if (started) {
            // It ran, and its stream failed: try again from now on.
            lost_at = Clock::now();
            fed = 0;
            failure = stream_failure.value_or(std::string(kStreamError) + "the microphone stopped");
        }
        feed_silence(lost_at, fed);
        if (Clock::now() - lost_at >= setup_.reconnect_window) {
            setup_.errors(failure);
            return;
        }
        auto next = Clock::now() + setup_.retry;
        std::unique_lock lock(mutex_);
        while (!stopping_ && Clock::now() < next) {
            // Waking at least every 100 ms keeps the silence flowing during the retry pause. The
            // lock is dropped while feeding, so stop() need not wait for the chunk sink.
            wake_.wait_until(lock, std::min(next, Clock::now() + kSilenceStep),
                             [this] { return stopping_; });
            lock.unlock();
            feed_silence(lost_at, fed);
            lock.lock();
        }
    }
}

void MicSource::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (worker_) {
            worker_->send(microphone::worker::Shutdown{});
        }
    }
    wake_.notify_all();
}

void MicSource::feed_silence(Clock::time_point lost_at, std::uint64_t& fed) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost_at);
    // After 250 ms, 4000 samples are due: two pieces of 1600 go out and 800 wait. At 300 ms the
    // total reaches 4800 and the third follows. A late call catches up with several pieces at
    // once.
    auto due = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) * 16;
    while (fed + kSilenceSamples <= due) {
        setup_.chunks(microphone::chunk_stream::PcmChunk(kSilenceSamples * 2, 0));
        fed += kSilenceSamples;
    }
}

}  // namespace orvane::audio_mix
