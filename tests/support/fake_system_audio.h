// A system-audio source in memory: the test plays float buffers into every
// running recording as if the platform delivered them.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system_audio/capture.h"

namespace orvane::testing {

class FakeSystemAudio : public system_audio::SystemAudioSource {
  public:
    std::optional<std::string> start_error;
    // Runs first in every start: may block or throw.
    std::function<void()> opening;
    bool access = true;

    std::unique_ptr<system_audio::Recording> start(system_audio::BufferSink sink,
                                                   system_audio::FailureSink failed) override {
        if (opening) {
            opening();
        }
        if (start_error) {
            throw system_audio::SourceError(*start_error);
        }
        auto entry = std::make_shared<system_audio::BufferSink>(std::move(sink));
        std::lock_guard lock(mutex_);
        sinks_.push_back(entry);
        failures_.push_back(std::move(failed));
        ++started_;
        return std::make_unique<Handle>(*this, entry);
    }
    bool allowed() override { return access; }

    // Delivers one buffer of float samples to every running recording.
    void play(const std::vector<float>& samples) {
        std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        std::lock_guard lock(mutex_);
        for (auto& sink : sinks_) {
            (*sink)(bytes);
        }
    }
    // Every running recording reports that it cannot go on.
    void fail(const std::string& cause) {
        std::vector<system_audio::FailureSink> failures;
        {
            std::lock_guard lock(mutex_);
            failures = failures_;
        }
        for (auto& failed : failures) {
            failed(cause);
        }
    }
    std::size_t running() {
        std::lock_guard lock(mutex_);
        return sinks_.size();
    }
    std::size_t started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    struct Handle : system_audio::Recording {
        Handle(FakeSystemAudio& owner, std::shared_ptr<system_audio::BufferSink> entry)
            : owner(owner), entry(std::move(entry)) {}
        ~Handle() override {
            std::lock_guard lock(owner.mutex_);
            std::erase(owner.sinks_, entry);
        }
        FakeSystemAudio& owner;
        std::shared_ptr<system_audio::BufferSink> entry;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<system_audio::BufferSink>> sinks_;
    std::vector<system_audio::FailureSink> failures_;
    std::size_t started_ = 0;
};

// A spawner that refuses every thread, as a system out of threads would.
inline void refuse_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace orvane::testing
