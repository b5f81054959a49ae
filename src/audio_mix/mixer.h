// The meeting mixer: sums the microphone and the system audio, position by
// position in arrival order, into frames of 1600 samples (100 ms at 16 kHz).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "microphone/chunk_stream.h"
#include "shell/worker_queue.h"

namespace orvane::audio_mix {

using microphone::chunk_stream::PcmChunk;

inline constexpr std::size_t kFrameSamples = 1600;
// A side that holds this many samples is cut even when the other is silent.
inline constexpr std::size_t kLagSamples = 4800;

// One chunk from one of the two sources.
struct SourceChunk {
    enum class Side { Mic, Sys } side;
    PcmChunk chunk;
};
using SourceSender = shell::QueueSender<SourceChunk>;
using SourceReceiver = shell::QueueReceiver<SourceChunk>;

// One frame out: exactly 3200 bytes.
using FrameSink = std::function<void(const PcmChunk&)>;

// The sum of two samples, saturated to the 16-bit range.
std::int16_t mix_sample(std::int16_t mic, std::int16_t sys);

// The two first-in first-out sample buffers of one mix.
class MixBuffers {
  public:
    // Appends floor(length / 2) little-endian samples to its side.
    void append(const SourceChunk& chunk);
    // Every frame that can be cut now, in order.
    std::vector<PcmChunk> cut(bool microphone_only);

    std::size_t mic_size() const { return mic_.size(); }
    std::size_t sys_size() const { return sys_.size(); }

  private:
    std::deque<std::int16_t> mic_;
    std::deque<std::int16_t> sys_;
};

// Receives source chunks (50 ms at a time) and hands out frames until the
// stop flag is seen or every source is gone. Left-over samples are dropped.
void run_mixer(SourceReceiver sources, std::shared_ptr<std::atomic<bool>> stop,
               bool microphone_only, FrameSink output);

}  // namespace orvane::audio_mix
