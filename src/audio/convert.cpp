#include "audio/convert.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace murmo::audio {

void mix_to_mono(std::vector<float>& samples, std::uint16_t channels) {
  if (channels == 1) return;
  if (channels == 0) {
    samples.clear();
    return;
  }
  const std::size_t frames = samples.size() / channels;
  const float divisor = static_cast<float>(channels);
  // Frame i is read from [i*c, i*c+c) before slot i <= i*c is written.
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = samples.data() + i * channels;
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
    samples[i] = sum / divisor;
  }
  samples.resize(frames);
}

Result<std::vector<float>> resample_to_target(std::vector<float> mono, std::uint32_t sample_rate,
                                              const ResamplerFactory& make_resampler) {
  if (sample_rate == kTargetRate) return mono;
  if (mono.empty()) return std::vector<float>();
  auto resampler = make_resampler(sample_rate);
  if (!resampler) return fail("build resampler", resampler.error());

  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<std::uint64_t>(mono.size()) * kTargetRate / sample_rate) +
              kResamplerChunk);
  const std::size_t length = mono.size();
  std::size_t p = 0;
  for (; p + kResamplerChunk <= length; p += kResamplerChunk) {
    if (auto r = (*resampler)->process(std::span<const float>(mono.data() + p, kResamplerChunk), out); !r) {
      return fail("resampler process", r.error());
    }
  }
  if (p < length) {
    std::vector<float> tail(kResamplerChunk, 0.0f);
    std::copy(mono.begin() + static_cast<std::ptrdiff_t>(p), mono.end(), tail.begin());
    if (auto r = (*resampler)->process(tail, out); !r) return fail("resampler tail", r.error());
  }
  return out;
}

std::int16_t to_i16_sample(float x) {
  // Written without branches so the loop below vectorises; NaN fails every
  // comparison and lands on 0.
  float c = x >= -1.0f && x <= 1.0f ? x : (x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 0.0f));
  return static_cast<std::int16_t>(static_cast<std::int32_t>(c * kI16Scale));
}

std::vector<std::int16_t> to_i16(std::vector<float> samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), to_i16_sample);
  return out;
}

Result<std::vector<std::int16_t>> convert_for_upload(std::vector<float> samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels, const ResamplerFactory& make_resampler) {
  mix_to_mono(samples, channels);
  auto resampled = resample_to_target(std::move(samples), sample_rate, make_resampler);
  if (!resampled) return fail(resampled.error());
  return to_i16(std::move(*resampled));
}

}  // namespace murmo::audio
