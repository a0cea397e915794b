// The stop path of a recording: stops the capture, applies the minimum lengths,
// turns the audio into 16 kHz mono 16-bit samples and starts the pipeline.
// Runs on the state-machine task.
#pragma once

#include <chrono>
#include <string>

#include "recorder/machine.h"

namespace murmo::recorder {

inline constexpr std::chrono::milliseconds kSilentDropLimit{500};
inline constexpr std::chrono::milliseconds kMinimumLength{5000};

// Stops (discard false) or throws away (discard true) the active recording.
// `now` is when the stop was asked for; the length is measured up to it.
void finish_recording(RecorderMachine& machine, bool discard,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// "Recording too short — minimum is 5 seconds. You were 4.9s in."
std::string too_short_message(std::uint64_t ms);

// A duration as a diagnostic with its unit: "499ms", "1.05s", "12.5µs".
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace murmo::recorder
