// Tells speech from silence and noise before anything reaches the recogniser,
// which otherwise finds words in hiss. Pure function; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace devsvc {

// Seconds of voiced sound (periodic at a speaking pitch, 60–400 Hz) in 16 kHz mono.
double voiced_seconds(std::span<const std::int16_t> samples);

// Less voiced sound than this is silence or noise, never words.
inline constexpr double kMinVoicedSeconds = 0.25;

}  // namespace devsvc
