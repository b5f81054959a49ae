// What happens to every captured buffer, on the audio thread: reset and
// active checks, conversion to floats, down-mix to mono, muting, the level
// meter, resampling in 1024-frame blocks and conversion to 16-bit chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "microphone/chunk_stream.h"
#include "microphone/level.h"
#include "microphone/resampler.h"

namespace orvane::microphone::worker {

using ChunkSink = std::function<void(const chunk_stream::PcmChunk&)>;
using ErrorSink = std::function<void(const std::string&)>;
using level::LevelSink;

struct Flags {
    std::shared_ptr<std::atomic<bool>> muted;
    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<std::atomic<bool>> reset;
};

class Pipeline {
  public:
    Pipeline(std::optional<Resampler> resampler, Flags flags, ChunkSink chunk_sink,
             LevelSink level_sink, ErrorSink error_sink, std::uint16_t channels,
             std::function<level::Clock::time_point()> clock = level::Clock::now);

    // The data callbacks, one per accepted sample format.
    void on_buffer(std::span<const float> samples);
    void on_buffer(std::span<const std::int16_t> samples);
    void on_buffer(std::span<const std::uint16_t> samples);

    // Processes one mono block at the device rate.
    void ingest(std::vector<float> block);

  private:
    template <class T>
    void handle(std::span<const T> samples);

    std::vector<float> input_;
    std::optional<Resampler> resampler_;
    level::LevelMeter level_;
    Flags flags_;
    ChunkSink chunk_sink_;
    LevelSink level_sink_;
    ErrorSink error_sink_;
    std::uint16_t channels_;
    std::function<level::Clock::time_point()> clock_;
};

}  // namespace orvane::microphone::worker
