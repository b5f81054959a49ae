// The volume of the sound server's default sink. Every call opens its own
// short-lived connection, so the sink that is the default at that moment is
// the one addressed.
#pragma once

#include "audio_ducking/volume.h"

namespace orvane::audio_ducking {

class PulseVolume final : public VolumeControl {
  public:
    std::variant<Volumes, std::string> read_volume() override;
    std::optional<std::string> write_volume(const Volumes& volumes) override;
};

}  // namespace orvane::audio_ducking
