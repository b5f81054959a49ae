// The output volume of one output of the sound server, one value per
// channel, where 1 is the output's normal (100 %) volume and values above 1
// are boosts.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::audio_ducking {

// One value per channel, in the output's channel order.
using Volumes = std::vector<double>;

// The finest step of an output's volume: a volume read back within it of the
// one written is that volume.
inline constexpr double kVolumeStep = 1.0 / 65536;

// An output, by the sound server's name for it, and its volume.
struct OutputVolume {
    std::string sink;
    Volumes volumes;
    bool operator==(const OutputVolume&) const = default;
};

// Why a volume could not be read or set; `gone` when the output no longer
// exists.
struct WriteFailure {
    std::string text;
    bool gone = false;
};

class VolumeControl {
  public:
    virtual ~VolumeControl() = default;
    // The default output, with the volume of every channel, or the error text.
    virtual std::variant<OutputVolume, std::string> read_volume() = 0;
    // The volume of the output named `sink`, or of the default output when
    // `sink` is empty, or why it cannot be read.
    virtual std::variant<Volumes, WriteFailure> read_output(const std::string& sink) = 0;
    // Sets the volume (never negative) of the output named `sink`, or of the
    // default output when `sink` is empty; nothing on success. When `volumes`
    // does not have one value per channel of the output, every channel gets
    // their mean.
    virtual std::optional<WriteFailure> write_volume(const std::string& sink,
                                                     const Volumes& volumes) = 0;
};

}  // namespace orvane::audio_ducking
