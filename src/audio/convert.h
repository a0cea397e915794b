// Turns a finished capture (interleaved floats at the device's rate) into what
// the encoder takes: mono, 16 kHz, signed 16-bit. Blocking and CPU-bound; runs
// on whichever thread finishes the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/resampler.h"
#include "base/result.h"

namespace murmo::audio {

inline constexpr float kI16Scale = 32767.0f;

// Each whole frame becomes the mean of its channels; a trailing partial frame
// is dropped. Works in place, so the capture buffer is reused for the result.
void mix_to_mono(std::vector<float>& samples, std::uint16_t channels);

// Mono at `sample_rate` to 16 kHz through 1,024-frame chunks, the last one
// padded with zeros, then the converter flushed so that every frame reaches
// the output. Errors: "build resampler", "resampler process", "resampler tail"
// (the padded chunk or the flush). From 32 kHz up the output is written over the input's own
// storage; below that the input is released before returning.
Result<std::vector<float>> resample_to_target(std::vector<float> mono, std::uint32_t sample_rate,
                                              const ResamplerFactory& make_resampler = make_upload_resampler);

// Clamped to ±1, scaled by 32,767 and truncated toward zero; NaN gives 0.
std::int16_t to_i16_sample(float x);
std::vector<std::int16_t> to_i16(std::vector<float> samples);

// All three steps, each stage's input released as soon as the next one's output exists.
Result<std::vector<std::int16_t>> convert_for_upload(std::vector<float> samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels,
                                                     const ResamplerFactory& make_resampler = make_upload_resampler);

}  // namespace murmo::audio
