// The audio input layer on PulseAudio (libpulse, threaded main loop). Each
// device list and each stream has its own server connection; a stream's
// connection lives exactly as long as the stream.
//
// - Devices are the server's sources; monitor sources do not capture input.
//   A device's name is the source's description.
// - A device's default input configuration is the source's sample spec.
// - Streams ask for fragments of about 10 ms and never move to another
//   source; a source that goes away fails the stream with the device-lost
//   description, a server that goes away with the server's error text.
#pragma once

#include <memory>

#include "microphone/audio_input.h"

namespace orvane::microphone {

std::shared_ptr<AudioInput> make_pulse_input();

}  // namespace orvane::microphone
