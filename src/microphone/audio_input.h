// The audio input layer the microphone capture is built on: devices, their
// default input configuration, and input streams whose data callback runs on
// the layer's own audio thread. The PulseAudio implementation lives in
// pulse_input.cpp; unit tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::microphone {

// A failure of the layer; `what()` is the layer's own description.
struct AudioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The layer's descriptions of its failures.
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
std::string backend_specific(std::string_view description);

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view short_name(SampleFormat format);

struct DefaultConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// One captured buffer of interleaved samples, typed by the chosen format.
using DataCallback = std::variant<std::function<void(std::span<const float>)>,
                                  std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>>;
// A failure while the stream runs, with the layer's description.
using StreamErrorCallback = std::function<void(const std::string&)>;

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    virtual bool supports_input() const = 0;
    // Throws AudioError when the name cannot be read.
    virtual std::string name() const = 0;
    // Throws AudioError.
    virtual DefaultConfig default_input_config() const = 0;
};

class InputStream {
  public:
    // Stops the callbacks and releases the device. No callback runs after
    // the destructor has returned.
    virtual ~InputStream() = default;
    // Throws AudioError.
    virtual void play() = 0;
};

enum class Access { Granted, Denied };

class AudioInput {
  public:
    virtual ~AudioInput() = default;
    // The system's current default input device, or null when there is none.
    // Throws AudioError when the system cannot be asked (the sound server is
    // gone or does not answer).
    virtual std::shared_ptr<InputDevice> default_input_device() = 0;
    // Every device in the layer's order. Throws AudioError.
    virtual std::vector<std::shared_ptr<InputDevice>> devices() = 0;
    // Builds a running stream on `device`. Throws AudioError.
    virtual std::unique_ptr<InputStream> build_input_stream(const InputDevice& device,
                                                            const StreamConfig& config,
                                                            DataCallback data,
                                                            StreamErrorCallback error) = 0;
    // Whether the system lets this program capture audio. Throws AudioError
    // when the answer cannot be learnt.
    virtual Access probe_access() = 0;
};

}  // namespace orvane::microphone
