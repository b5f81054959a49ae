/*
 * Measures the level of mono blocks and sends it to the interface at a limited rate.
 * LevelMeter::observe decides whether a block yields a message, and the sink from mic_level_sink
 * sends it as JSON on the channel last set by subscribe. The meter itself takes no lock; the
 * channel has its own.
 */
#include "microphone/level.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace orvane::microphone::level {
namespace {

// The shortest decimal form of a float, so 0.5f travels as 0.5.
double as_json_number(float value) {
    char text[32];
    // to_chars writes no terminator, hence the string. A plain cast would send 0.1f as
    // 0.10000000149011612.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::strtod(std::string(text, result.ptr).c_str(), nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const MicLevel& level) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["rms"] = as_json_number(level.rms);
    message["peak"] = as_json_number(level.peak);
    return message;
}

void LevelMeter::clear_history() {
    history_.fill(MicLevel{});
    filled_ = 0;
    next_ = 0;
}

void LevelMeter::reset() {
    clear_history();
    last_emission_.reset();
}

std::optional<MicLevel> LevelMeter::observe(std::span<const float> block, bool muted,
                                            Clock::time_point now) {
    // Muting yields one zero level at once and then nothing. Unmuting clears last_emission_, so
    // the first block after it is reported without waiting for the gate.
    if (muted != last_muted_) {
        reset();
        last_muted_ = muted;
        if (muted) {
            last_emission_ = now;
            return MicLevel{0, 0};
        }
    } else if (muted) {
        return std::nullopt;
    }

    float peak = 0;
    float sum = 0;
    for (float sample : block) {
        // A NaN would spread through the sum into the rms and, by way of the history, into later
        // means, so it counts as full scale.
        float v = std::isnan(sample) ? 1.0f : std::min(std::fabs(sample), 1.0f);
        peak = std::max(peak, v);
        sum += v * v;
    }
    float rms = block.empty() ? 0.0f : std::sqrt(sum / static_cast<float>(block.size()));
    // Stored before the gate, so held-back blocks still count. With 10 ms blocks and a message at
    // 0 ms, those at 10, 20 and 30 are held back, and the one at 40 yields the mean of 20, 30 and
    // 40.
    history_[next_] = MicLevel{rms, peak};
    next_ = (next_ + 1) % history_.size();
    filled_ = std::min(filled_ + 1, history_.size());

    if (last_emission_) {
        // A time before the last emission counts as no time passed.
        auto elapsed = now > *last_emission_ ? now - *last_emission_ : Clock::duration::zero();
        if (elapsed < kGate) {
            return std::nullopt;
        }
    }
    last_emission_ = now;
    MicLevel mean;
    for (std::size_t i = 0; i < filled_; ++i) {
        mean.rms += history_[i].rms;
        mean.peak += history_[i].peak;
    }
    mean.rms /= static_cast<float>(filled_);
    mean.peak /= static_cast<float>(filled_);
    return mean;
}

LevelSink mic_level_sink(std::shared_ptr<LevelChannel> channel) {
    return [channel = std::move(channel)](const MicLevel& level) {
        std::shared_ptr<const MessageSend> send;
        {
            std::shared_lock lock(channel->lock);
            // The copied pointer lets the send run without the lock, so a slow one does not hold
            // up subscribe, and keeps the function alive if it is replaced meanwhile.
            send = channel->current;
        }
        if (!send) {
            return;
        }
        try {
            (*send)(to_json(level));
        } catch (...) {
            // A level that cannot be sent is dropped; the capture goes on.
        }
    };
}

void subscribe(LevelChannel& channel, MessageSend send) {
    auto next = std::make_shared<const MessageSend>(std::move(send));
    std::unique_lock lock(channel.lock);
    channel.current = std::move(next);
}

}  // namespace orvane::microphone::level
