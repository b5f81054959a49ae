/*
 * Turns queued chunks of PCM bytes into fixed-size mixed frames. run_mixer waits on the queue,
 * append decodes a chunk into the deque of its side, cut removes whole frames from the front, and
 * the sink gets them on the same thread. The buffers belong to one run_mixer call, so nothing here
 * takes a lock.
 */
#include "audio_mix/mixer.h"

#include <algorithm>
#include <chrono>

namespace orvane::audio_mix {

std::int16_t mix_sample(std::int16_t mic, std::int16_t sys) {
    // Added as int, so 30000 + 10000 reaches 40000 before the clamp brings it to 32767.
    int sum = int{mic} + int{sys};
    return static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
}

void MixBuffers::append(const SourceChunk& chunk) {
    const PcmChunk& bytes = chunk.chunk;
    auto& side = chunk.side == SourceChunk::Side::Mic ? mic_ : sys_;
    // Testing i + 1 leaves out an odd last byte and skips an empty chunk, where size() - 1 would
    // wrap around.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        side.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
}

namespace {

std::int16_t take(std::deque<std::int16_t>& side) {
    if (side.empty()) {
        return 0;
    }
    std::int16_t sample = side.front();
    side.pop_front();
    return sample;
}

}  // namespace

std::vector<PcmChunk> MixBuffers::cut(bool microphone_only) {
    std::vector<PcmChunk> frames;
    auto ready = [&] {
        if (microphone_only) {
            return mic_.size() >= kFrameSamples;
        }
        // With 4800 microphone samples and no system audio, one frame is cut against zeros; 3200
        // remain, so the loop stops.
        return (mic_.size() >= kFrameSamples && sys_.size() >= kFrameSamples) ||
               mic_.size() >= kLagSamples || sys_.size() >= kLagSamples;
    };
    while (ready()) {
        PcmChunk frame(kFrameSamples * 2);
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            std::int16_t mic = take(mic_);
            std::int16_t sample = microphone_only ? mic : mix_sample(mic, take(sys_));
            auto bits = static_cast<std::uint16_t>(sample);
            frame[2 * i] = static_cast<std::uint8_t>(bits & 0xff);
            frame[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void run_mixer(SourceReceiver sources, std::shared_ptr<std::atomic<bool>> stop,
               bool microphone_only, FrameSink output) {
    MixBuffers buffers;
    while (!stop->load()) {
        auto received = sources.receive_for(std::chrono::milliseconds(50));
        if (std::holds_alternative<shell::QueueClosed>(received)) {
            return;
        }
        if (auto* chunk = std::get_if<SourceChunk>(&received)) {
            buffers.append(*chunk);
        }
        for (const auto& frame : buffers.cut(microphone_only)) {
            output(frame);
        }
    }
}

}  // namespace orvane::audio_mix
