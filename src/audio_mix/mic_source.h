// The meeting mix's microphone: one microphone worker at a time on the
// default input device, and a new one when a worker's stream fails.
//
// A stream fails when the sound server goes away (a restart) or the device
// does. Then a new worker opens the default input device every 250 ms for as
// long as the reconnect window, and silence stands in for the microphone
// meanwhile, so that the mix goes on at its normal rate. If no worker opens
// in time, the stream's failure ("stream error: …") goes to the error sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "microphone/worker.h"

namespace orvane::audio_mix {

struct MicSetup {
    std::shared_ptr<microphone::AudioInput> input;
    std::shared_ptr<std::atomic<bool>> muted;
    microphone::worker::ChunkSink chunks;
    microphone::worker::LevelSink levels;
    microphone::worker::ErrorSink errors;
    std::chrono::nanoseconds keep_warm;
    std::chrono::milliseconds reconnect_window;
    std::chrono::milliseconds retry = std::chrono::milliseconds(250);
};

class MicSource {
  public:
    explicit MicSource(MicSetup setup) : setup_(std::move(setup)) {}

    // The body of the source's thread: the first worker acknowledges its
    // start through `ack` (and if it does not start, the thread ends); later
    // ones are the source's own business. Returns once stopped, or once the
    // microphone could not be opened again in time.
    void run(const microphone::worker::Ack& ack);

    // Ends the present worker and any wait for the next; does not wait.
    void stop();

  private:
    // Pushes the silence that is due since `lost_at` (16 samples a
    // millisecond), of which `fed` samples went out before.
    void feed_silence(std::chrono::steady_clock::time_point lost_at, std::uint64_t& fed);

    MicSetup setup_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<microphone::worker::CommandSender> worker_;
};

}  // namespace orvane::audio_mix
