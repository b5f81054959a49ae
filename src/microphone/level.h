// The live microphone level: a meter per capture that averages the last three
// blocks and lets through at most one message per 33.334 ms, and the one level
// channel of the application that every capture reports to.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <span>

namespace orvane::microphone::level {

struct MicLevel {
    float rms = 0;
    float peak = 0;
};

// {"rms": …, "peak": …}
nlohmann::ordered_json to_json(const MicLevel& level);

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::nanoseconds kGate{33'334'000};

class LevelMeter {
  public:
    // Measures one mono block; returns a message when one is due.
    std::optional<MicLevel> observe(std::span<const float> block, bool muted,
                                    Clock::time_point now);
    // Empties the history and forgets the last emission; the last muted
    // state is kept.
    void reset();

  private:
    void clear_history();

    std::optional<Clock::time_point> last_emission_;
    std::array<MicLevel, 3> history_{};
    std::size_t filled_ = 0;
    std::size_t next_ = 0;
    bool last_muted_ = false;
};

// Sends one JSON message on an interface channel; failures are ignored.
using MessageSend = std::function<void(const nlohmann::ordered_json&)>;

// The application's level channel: empty until the interface subscribes.
struct LevelChannel {
    std::shared_mutex lock;
    std::shared_ptr<const MessageSend> current;
};

using LevelSink = std::function<void(const MicLevel&)>;

// A sink that sends each level on whatever channel is current.
LevelSink mic_level_sink(std::shared_ptr<LevelChannel> channel);

// Replaces the level channel; the previous one receives nothing more.
void subscribe(LevelChannel& channel, MessageSend send);

}  // namespace orvane::microphone::level
