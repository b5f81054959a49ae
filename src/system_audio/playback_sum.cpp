/*
 * Mixes several sample streams into one and hands the sum out at a steady rate. Producers push
 * into per-stream buffers under the mutex of PlaybackSum; the thread of PacedFeed wakes each tick,
 * asks due_samples how much the clock calls for, takes that much and delivers it. The PlaybackSum
 * must outlive the feed, which holds only a reference.
 */
#include "system_audio/playback_sum.h"

#include <algorithm>

namespace orvane::system_audio {

// The limit is raised to at least `prime`, otherwise the doubling in take could shrink a reserve
// below its first value.
PlaybackSum::PlaybackSum(std::size_t prime, std::size_t most, std::size_t largest)
    : prime_(prime), most_(most), largest_(std::max(largest, prime)) {}

void PlaybackSum::open(Id id) {
    std::lock_guard lock(mutex_);
    // Opening an id that exists starts it afresh: held samples and a grown reserve are dropped.
    streams_[id] = Stream{{}, prime_};
}

void PlaybackSum::push(Id id, std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.closed) {
        return;
    }
    auto& stream = it->second;
    stream.samples.insert(stream.samples.end(), samples.begin(), samples.end());
    // With a reserve of 640 and `most` of 4000, the 4641st sample triggers the cut, and the newest
    // 640 stay.
    if (stream.samples.size() > stream.reserve + most_) {
        stream.samples.erase(stream.samples.begin(),
                             stream.samples.end() - static_cast<std::ptrdiff_t>(stream.reserve));
    }
}

void PlaybackSum::close(Id id) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end()) {
        return;
    }
    if (it->second.samples.empty()) {
        streams_.erase(it);
    } else {
        it->second.closed = true;
    }
}

void PlaybackSum::take(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0F);
    std::lock_guard lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto& stream = it->second;
        // A closed stream gets no more samples, so it counts even below its reserve; otherwise its
        // rest would never be played.
        if (!stream.primed && (stream.closed || stream.samples.size() >= stream.reserve)) {
            stream.primed = true;
        }
        if (stream.primed) {
            std::size_t n = std::min(out.size(), stream.samples.size());
            auto first = stream.samples.begin();
            for (std::size_t i = 0; i < n; ++i) {
                out[i] += first[static_cast<std::ptrdiff_t>(i)];
            }
            stream.samples.erase(first, first + static_cast<std::ptrdiff_t>(n));
            // Repeated dry runs raise the reserve from 640 to 1280, 2560, 5120 and then 8000,
            // where the default limit holds it.
            if (n < out.size() && !stream.closed) {
                // Ran dry: wait for a larger reserve.
                stream.primed = false;
                stream.reserve = std::min(stream.reserve * 2, largest_);
            }
        }
        if (stream.closed && stream.samples.empty()) {
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t PlaybackSum::streams() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

std::size_t due_samples(std::chrono::steady_clock::duration elapsed, std::uint64_t& emitted) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Counted from the start of the feed, so rounding does not add up over the ticks: 20 ms gives
    // 20000 * 16000 / 1000000 = 320 samples.
    auto total =
        static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0)) * kFeedRate / 1'000'000;
    if (total <= emitted) {
        return 0;
    }
    std::uint64_t due = total - emitted;
    if (due > kFeedRate) {
        // After 10 s with 16000 sent, 144000 are due: 128000 are marked as sent and 16000 are
        // returned.
        emitted += due - kFeedRate;  // the rest is skipped, never sent
        due = kFeedRate;
    }
    emitted += due;
    return static_cast<std::size_t>(due);
}

PacedFeed::PacedFeed(PlaybackSum& sum, Deliver deliver, std::chrono::milliseconds tick)
    : sum_(sum), deliver_(std::move(deliver)), tick_(tick), thread_([this] { run(); }) {}

PacedFeed::~PacedFeed() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a delivery in progress, so `deliver` must not destroy the feed from its own
    // thread.
    thread_.join();
}

void PacedFeed::run() {
    const auto start = std::chrono::steady_clock::now();
    auto next = start + tick_;
    std::uint64_t emitted = 0;
    std::vector<float> stretch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) {
                return;
            }
        }
        auto now = std::chrono::steady_clock::now();
        stretch.resize(due_samples(now - start, emitted));
        // A late wake-up does not cause a run of catch-up ticks: the next one is due now at the
        // earliest, and due_samples already covers the lost time.
        next = std::max(next + tick_, now);
        if (stretch.empty()) {
            continue;
        }
        sum_.take(stretch);
        // Called with no lock held, so a slow receiver does not block producers that push.
        deliver_(stretch);
    }
}

}  // namespace orvane::system_audio
