// The playback of several applications summed into one feed. Each stream
// delivers mono float samples at 16000 Hz in its own rhythm; a clock takes
// the feed at the normal rate, silence where nothing plays.
//
// - A stream counts once it holds a reserve against late deliveries, at
//   first `prime` samples. When it runs dry it waits for the reserve again,
//   and its reserve doubles (up to `largest`): some sinks deliver in bursts.
// - A stream that runs further ahead than its reserve and `most` samples is
//   cut back to the reserve (a sound card whose clock runs a little fast, a
//   burst after a stall).
// - A closed stream still gives what it holds, then is forgotten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace orvane::system_audio {

inline constexpr std::uint32_t kFeedRate = 16000;
inline constexpr std::size_t kPrimeSamples = 640;     // 40 ms
inline constexpr std::size_t kMostSamples = 4000;     // 250 ms
inline constexpr std::size_t kLargestReserve = 8000;  // 500 ms

class PlaybackSum {
  public:
    using Id = std::uint64_t;

    explicit PlaybackSum(std::size_t prime = kPrimeSamples, std::size_t most = kMostSamples,
                         std::size_t largest = kLargestReserve);

    void open(Id id);
    // Samples of an open stream; those of an unknown or closed one are dropped.
    void push(Id id, std::span<const float> samples);
    void close(Id id);
    // Fills `out` with the next samples of the sum.
    void take(std::span<float> out);
    // The streams that are open or still hold samples.
    std::size_t streams() const;

  private:
    struct Stream {
        std::deque<float> samples;
        std::size_t reserve = 0;
        bool primed = false;
        bool closed = false;
    };

    std::size_t prime_;
    std::size_t most_;
    std::size_t largest_;
    mutable std::mutex mutex_;
    std::map<Id, Stream> streams_;
};

// Samples that are due `elapsed` after the start of a feed of which
// `emitted` have gone out: at most one second's worth, so that a feed held up
// for long (a suspended computer) does not hand out a flood of silence.
std::size_t due_samples(std::chrono::steady_clock::duration elapsed, std::uint64_t& emitted);

// Takes the sum every `tick` on a thread of its own and hands each stretch
// to `deliver`; stops (and delivers no more) when destroyed.
class PacedFeed {
  public:
    using Deliver = std::function<void(std::span<const float>)>;

    PacedFeed(PlaybackSum& sum, Deliver deliver,
              std::chrono::milliseconds tick = std::chrono::milliseconds(20));
    ~PacedFeed();
    PacedFeed(const PacedFeed&) = delete;
    PacedFeed& operator=(const PacedFeed&) = delete;

  private:
    void run();

    PlaybackSum& sum_;
    Deliver deliver_;
    std::chrono::milliseconds tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvane::system_audio
