// The audio host over the PulseAudio client library (also PipeWire's Pulse
// server). Devices are the server's sources without the monitors of outputs,
// though the default source is always listed; a device's name is the source's
// description. Every call opens its own connection, so the host keeps nothing
// between recordings; streams deliver on a PulseAudio thread of their own.
#pragma once

#include <memory>

#include "platform/audio_host.h"

namespace murmo::platform {

std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace murmo::platform
