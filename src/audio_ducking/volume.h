// The output volume of the current default output, one value per channel,
// where 1 is the output's normal (100 %) volume and values above 1 are boosts.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::audio_ducking {

// One value per channel, in the output's channel order.
using Volumes = std::vector<double>;

class VolumeControl {
  public:
    virtual ~VolumeControl() = default;
    // The default output's volume of every channel, or the error text.
    virtual std::variant<Volumes, std::string> read_volume() = 0;
    // Sets the default output's volume (never negative); nothing on success,
    // else the error text. When `volumes` does not have one value per channel
    // of the output (a single value, or the default output changed), every
    // channel gets their mean.
    virtual std::optional<std::string> write_volume(const Volumes& volumes) = 0;
};

}  // namespace orvane::audio_ducking
