// An audio input layer in memory for unit tests: devices are declared by the
// test, streams are fed by the test thread as if by the audio thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "microphone/audio_input.h"

#include "support/eventually.h"

namespace orvane::testing {

using microphone::Access;
using microphone::AudioError;
using microphone::DataCallback;
using microphone::DefaultConfig;
using microphone::SampleFormat;

// What a test declares about one device. Each lookup copies it into a Device, so later changes to
// the list do not reach devices already handed out.
struct FakeDevice {
    std::string name;
    DefaultConfig config{16000, 1, SampleFormat::I16};
    bool input = true;
    bool name_fails = false;
    std::optional<std::string> config_error;
};

// One built stream; alive until the worker drops it.
class FakeStream {
  public:
    FakeStream(std::string device, DataCallback data, microphone::StreamErrorCallback error)
        : device(std::move(device)), data_(std::move(data)), error_(std::move(error)) {}

    const std::string device;

    // T has to be the sample type of the callback that data_ holds, since std::get selects it by
    // its exact function type.
    template <class T>
    void feed(const std::vector<T>& samples) {
        // The callback runs under the lock, so close() waits for it and no callback runs once
        // close() has returned. For the same reason a callback must not drop its own stream: that
        // would lock this mutex twice on one thread.
        std::lock_guard lock(mutex_);
        if (alive_) {
            std::get<std::function<void(std::span<const T>)>>(data_)(samples);
        }
    }
    void fail(const std::string& description) {
        std::lock_guard lock(mutex_);
        if (alive_) {
            error_(description);
        }
    }
    bool alive() {
        std::lock_guard lock(mutex_);
        return alive_;
    }
    void close() {
        std::lock_guard lock(mutex_);
        alive_ = false;
        // Dropping the callbacks also releases whatever they captured, although the test may keep
        // this object much longer.
        data_ = {};
        error_ = {};
    }

  private:
    std::mutex mutex_;
    bool alive_ = true;
    DataCallback data_;
    microphone::StreamErrorCallback error_;
};

// Each stream built is shared between the Handle given to the worker and streams_, where the test
// finds it to feed or fail it. Dropping the Handle closes the stream but leaves it in the list.
// The mutex guards that list alone; the settings below are read without it.
class FakeAudioInput : public microphone::AudioInput {
  public:
    std::vector<FakeDevice> device_list;
    // An index into device_list. Without it there is no default device, and an index past the end
    // makes the lookup throw std::out_of_range.
    std::optional<std::size_t> default_device;
    std::optional<std::string> enumerate_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<Access> access = Access::Granted;  // none: the probe fails
    // Runs first when a worker opens its device: may block or throw.
    std::function<void()> opening;
    // Runs each time a stream is played, at its start and at every resume:
    // may block, or throw AudioError as a server that stopped answering does.
    // Set it only while no capture is starting or resuming.
    std::function<void()> playing;

    std::shared_ptr<microphone::InputDevice> default_input_device() override {
        if (opening) {
            opening();
        }
        if (!default_device) {
            return nullptr;
        }
        // No index is passed, so a default device has index 0 wherever it stands in the list. With
        // default_device at 2 and the name "Mic", its stream is labelled "Mic#0", while the same
        // device taken from devices() gives "Mic#2".
        return std::make_shared<Device>(device_list.at(*default_device));
    }

    std::vector<std::shared_ptr<microphone::InputDevice>> devices() override {
        if (enumerate_error) {
            throw AudioError(microphone::backend_specific(*enumerate_error));
        }
        std::vector<std::shared_ptr<microphone::InputDevice>> all;
        for (std::size_t i = 0; i < device_list.size(); ++i) {
            all.push_back(std::make_shared<Device>(device_list[i], i));
        }
        return all;
    }

    std::unique_ptr<microphone::InputStream> build_input_stream(
        const microphone::InputDevice& device, const microphone::StreamConfig&, DataCallback data,
        microphone::StreamErrorCallback error) override {
        // Thrown before anything is recorded, so a failed build does not raise opened(). A stream
        // whose play() fails is already in the list and does count.
        if (build_error) {
            throw AudioError(*build_error);
        }
        // The cast is unchecked: the device must come from default_input_device() or devices() of
        // this class.
        const auto& fake = static_cast<const Device&>(device);
        auto stream = std::make_shared<FakeStream>(
            fake.spec.name + "#" + std::to_string(fake.index), std::move(data), std::move(error));
        {
            std::lock_guard lock(mutex_);
            streams_.push_back(stream);
        }
        // play_error is copied here, so changing it affects only streams built later, whereas
        // playing is looked up through the owner at every play().
        return std::make_unique<Handle>(stream, play_error, this);
    }

    Access probe_access() override {
        if (!access) {
            throw AudioError(microphone::backend_specific("Connection refused"));
        }
        return *access;
    }

    std::size_t opened() {
        std::lock_guard lock(mutex_);
        return streams_.size();
    }
    std::shared_ptr<FakeStream> stream(std::size_t index) {
        std::lock_guard lock(mutex_);
        // Indexes follow the order of building and stay valid, as closed streams are never
        // removed.
        return streams_.at(index);
    }
    // The streams that are still open.
    std::vector<std::shared_ptr<FakeStream>> live() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<FakeStream>> open;
        for (auto& s : streams_) {
            // This takes a stream's lock while holding the list's, so a stream callback must not
            // call back into opened(), stream() or live().
            if (s->alive()) {
                open.push_back(s);
            }
        }
        return open;
    }

  private:
    struct Device : microphone::InputDevice {
        Device(FakeDevice spec, std::size_t index = 0) : spec(std::move(spec)), index(index) {}
        bool supports_input() const override { return spec.input; }
        std::string name() const override {
            if (spec.name_fails) {
                throw AudioError("no name");
            }
            return spec.name;
        }
        DefaultConfig default_input_config() const override {
            if (spec.config_error) {
                throw AudioError(*spec.config_error);
            }
            return spec.config;
        }
        FakeDevice spec;
        std::size_t index;
    };

    struct Handle : microphone::InputStream {
        // `owner` outlives its streams: every worker holds the input while
        // its stream lives.
        Handle(std::shared_ptr<FakeStream> stream, std::optional<std::string> play_error,
               FakeAudioInput* owner)
            : stream(std::move(stream)), play_error(std::move(play_error)), owner(owner) {}
        ~Handle() override { stream->close(); }
        void play() override {
            if (play_error) {
                throw AudioError(*play_error);
            }
            if (owner->playing) {
                owner->playing();
            }
        }
        std::shared_ptr<FakeStream> stream;
        std::optional<std::string> play_error;
        FakeAudioInput* owner;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace orvane::testing
