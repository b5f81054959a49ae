/*
 * Turns captured buffers of three sample types into mono float blocks, reports their level and
 * hands them on as PCM chunks. The handle step applies the reset and active flags and mixes the
 * channels; ingest mutes, measures and, when there is a resampler, cuts the audio into blocks of
 * fixed size. Samples short of a block wait in input_ for the next buffer.
 */
#include "microphone/pipeline.h"

namespace orvane::microphone::worker {
namespace {

float to_float(float x) {
    return x;
}
float to_float(std::int16_t x) {
    // -32768 comes out slightly below -1, which f32_to_i16_bytes clamps.
    return static_cast<float>(x) / 32767.0f;
}
float to_float(std::uint16_t x) {
    // 0 maps to -1 and 65535 to 1.
    return (static_cast<float>(x) - 32767.5f) / 32767.5f;
}

}  // namespace

Pipeline::Pipeline(std::optional<Resampler> resampler, Flags flags, ChunkSink chunk_sink,
                   LevelSink level_sink, ErrorSink error_sink, std::uint16_t channels,
                   std::function<level::Clock::time_point()> clock)
    : resampler_(std::move(resampler)),
      flags_(std::move(flags)),
      chunk_sink_(std::move(chunk_sink)),
      level_sink_(std::move(level_sink)),
      error_sink_(std::move(error_sink)),
      channels_(channels),
      clock_(std::move(clock)) {
    input_.reserve(2048);
}

void Pipeline::on_buffer(std::span<const float> samples) {
    handle(samples);
}
void Pipeline::on_buffer(std::span<const std::int16_t> samples) {
    handle(samples);
}
void Pipeline::on_buffer(std::span<const std::uint16_t> samples) {
    handle(samples);
}

template <class T>
void Pipeline::handle(std::span<const T> samples) {
    // Taken before the active test, so even a buffer that arrives while inactive clears the
    // leftovers, and they are not joined to later audio.
    if (flags_.reset->exchange(false)) {
        input_.clear();
        level_.reset();
    }
    if (!flags_.active->load()) {
        return;
    }
    std::vector<float> mono;
    if (channels_ >= 2) {
        // An incomplete last frame is dropped: five stereo samples make two frames.
        const std::size_t frames = samples.size() / channels_;
        const float count = static_cast<float>(channels_);
        mono.resize(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels_; ++c) {
                sum += to_float(samples[f * channels_ + c]);
            }
            mono[f] = sum / count;
        }
    } else {
        mono.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            mono[i] = to_float(samples[i]);
        }
    }
    ingest(std::move(mono));
}

void Pipeline::ingest(std::vector<float> block) {
    const bool muted = flags_.muted->load();
    if (muted) {
        // Muted audio still flows on as silence, so the chunks do not stop.
        std::fill(block.begin(), block.end(), 0.0f);
    }
    if (auto message = level_.observe(block, muted, clock_())) {
        level_sink_(*message);
    }
    if (!resampler_) {
        chunk_sink_(chunk_stream::f32_to_i16_bytes(block));
        return;
    }
    input_.insert(input_.end(), block.begin(), block.end());
    std::size_t used = 0;
    while (input_.size() - used >= Resampler::kBlockFrames) {
        std::span<const float> piece(input_.data() + used, Resampler::kBlockFrames);
        // Advanced before the call that can throw, so a failing block is reported and skipped
        // instead of being tried forever.
        used += Resampler::kBlockFrames;
        try {
            chunk_sink_(chunk_stream::f32_to_i16_bytes(resampler_->process(piece)));
        } catch (const ResamplerError& e) {
            error_sink_(std::string("resampler: ") + e.what());
        }
    }
    // Erased only after the loop because piece points into input_. Were kBlockFrames 1000, 2500
    // samples would give two blocks and leave 500.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace orvane::microphone::worker
