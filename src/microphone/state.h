// The dictation microphone's managed state: the slot of the one dictation
// worker, the muted flag and the level channel shared with the meeting mix.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "microphone/audio_input.h"
#include "microphone/chunk_stream.h"
#include "microphone/level.h"
#include "microphone/worker.h"

namespace orvane {

namespace microphone {

// A mutex that serves waiters in the order they arrived.
class FifoMutex {
  public:
    void lock();
    void unlock();

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// The control record of a dictation worker that acknowledged its start.
struct WorkerControl {
    std::optional<std::shared_future<void>> exit_signal;
    worker::CommandSender command_sender;
    std::optional<std::string> device_label;
    std::uint32_t sample_rate = 0;
    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<std::atomic<bool>> reset;
    std::shared_ptr<chunk_stream::SinkHolder> sink_holder;
};

struct WorkerSlot {
    FifoMutex lock;
    std::optional<WorkerControl> control;
};

}  // namespace microphone

struct MicrophoneState {
    // The PulseAudio input layer.
    MicrophoneState();
    explicit MicrophoneState(
        std::shared_ptr<microphone::AudioInput> input,
        std::chrono::nanoseconds keep_warm = microphone::worker::kKeepWarmTimeout);
    // Shuts a remaining worker down and waits until its device is closed.
    ~MicrophoneState();
    MicrophoneState(const MicrophoneState&) = delete;
    MicrophoneState& operator=(const MicrophoneState&) = delete;

    std::shared_ptr<microphone::AudioInput> input;
    std::chrono::nanoseconds keep_warm;
    std::shared_ptr<microphone::WorkerSlot> slot = std::make_shared<microphone::WorkerSlot>();
    std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<microphone::level::LevelChannel> level_channel =
        std::make_shared<microphone::level::LevelChannel>();
};

}  // namespace orvane
