// The volume of the sound server's sinks. Every call opens its own
// short-lived connection, so a read finds the sink that is the default at
// that moment.
#pragma once

#include "audio_ducking/volume.h"

namespace orvane::audio_ducking {

class PulseVolume final : public VolumeControl {
  public:
    std::variant<OutputVolume, std::string> read_volume() override;
    std::variant<Volumes, WriteFailure> read_output(const std::string& sink) override;
    std::optional<WriteFailure> write_volume(const std::string& sink,
                                             const Volumes& volumes) override;
};

}  // namespace orvane::audio_ducking
