// The output volume of the current default output, as a scalar from 0 to 1.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace orvane::audio_ducking {

class VolumeControl {
  public:
    virtual ~VolumeControl() = default;
    // The default output's volume, or the error text.
    virtual std::variant<float, std::string> read_volume() = 0;
    // Sets the default output's volume (already clamped to [0, 1]); nothing
    // on success, else the error text.
    virtual std::optional<std::string> write_volume(float volume) = 0;
};

}  // namespace orvane::audio_ducking
