// The microphone's chunk stream: 16-bit PCM chunks and the forwarding step
// that hands them to the interface channel that is current.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <span>
#include <vector>

namespace orvane::microphone::chunk_stream {

// Signed 16-bit little-endian mono samples, no header. On a microphone
// channel the empty chunk ends the stream.
using PcmChunk = std::vector<std::uint8_t>;

// Sends one chunk on one interface channel; failures are ignored.
using ChannelSend = std::function<void(const PcmChunk&)>;

// The current channel of a capture, replaced when a paused capture resumes.
struct SinkHolder {
    std::shared_mutex lock;
    ChannelSend send;
};

// Clamps to [-1, 1], scales by 32767 and truncates; NaN gives 0.
PcmChunk f32_to_i16_bytes(std::span<const float> samples);

// Forwards a non-empty chunk to the current channel while `active` is set,
// holding the holder's read lock across the send.
void dispatch_chunk(const std::atomic<bool>& active, SinkHolder& holder, const PcmChunk& chunk);

// The wire form: a JSON array of byte values.
nlohmann::ordered_json to_json(const PcmChunk& chunk);

}  // namespace orvane::microphone::chunk_stream
