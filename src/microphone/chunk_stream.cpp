/*
 * Converts float samples to PCM bytes, passes chunks to the channel held in a SinkHolder, and
 * renders a chunk as JSON.
 */
#include "microphone/chunk_stream.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvane::microphone::chunk_stream {

PcmChunk f32_to_i16_bytes(std::span<const float> samples) {
    PcmChunk bytes;
    bytes.reserve(samples.size() * 2);
    for (float sample : samples) {
        std::int16_t value = 0;
        // Clamping lets NaN through, and converting NaN to an integer is undefined, so it keeps
        // the 0.
        if (!std::isnan(sample)) {
            float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
            value = static_cast<std::int16_t>(scaled);  // in range, truncates toward zero
        }
        // 0.5 scales to 16383.5, truncates to 16383 (0x3fff) and goes out as ff 3f.
        auto bits = static_cast<std::uint16_t>(value);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

void dispatch_chunk(const std::atomic<bool>& active, SinkHolder& holder, const PcmChunk& chunk) {
    std::shared_lock lock(holder.lock);
    // Tested under the read lock: once a pause has cleared active and taken the write lock for its
    // end marker, no chunk can follow that marker.
    if (!chunk.empty() && active.load() && holder.send) {
        holder.send(chunk);
    }
}

nlohmann::ordered_json to_json(const PcmChunk& chunk) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    array.get_ref<nlohmann::ordered_json::array_t&>().reserve(chunk.size());
    for (std::uint8_t byte : chunk) {
        array.push_back(byte);
    }
    return array;
}

}  // namespace orvane::microphone::chunk_stream
