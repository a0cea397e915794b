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

  const std::size_t length = mono.size();
  const std::size_t expected = static_cast<std::size_t>(static_cast<std::uint64_t>(length) * kTargetRate / sample_rate);
  // From twice the target rate up, the output never catches up with the input
  // already consumed, so it is written over the consumed input: no second
  // buffer (and no fresh pages) for the longest recordings.
  bool in_place = sample_rate >= 2 * kTargetRate;
  std::vector<float> separate;
  if (!in_place) separate.reserve(expected + kResamplerChunk);
  std::size_t written = 0;
  std::vector<float> chunk_out;
  chunk_out.reserve(kResamplerChunk);

  auto keep = [&](std::size_t consumed) {
    if (in_place && written + chunk_out.size() > consumed) {
      separate.reserve(std::max(expected + kResamplerChunk, written + chunk_out.size()));
      separate.assign(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(written));
      in_place = false;
    }
    if (in_place) {
      std::copy(chunk_out.begin(), chunk_out.end(), mono.begin() + static_cast<std::ptrdiff_t>(written));
    } else {
      separate.insert(separate.end(), chunk_out.begin(), chunk_out.end());
    }
    written += chunk_out.size();
    chunk_out.clear();
  };

  std::size_t p = 0;
  for (; p + kResamplerChunk <= length; p += kResamplerChunk) {
    if (auto r = (*resampler)->process(std::span<const float>(mono.data() + p, kResamplerChunk), chunk_out); !r) {
      return fail("resampler process", r.error());
    }
    keep(p + kResamplerChunk);
  }
  if (p < length) {
    std::vector<float> tail(kResamplerChunk, 0.0f);
    std::copy(mono.begin() + static_cast<std::ptrdiff_t>(p), mono.end(), tail.begin());
    if (auto r = (*resampler)->process(tail, chunk_out); !r) return fail("resampler tail", r.error());
    keep(length);
  }
  // What the converter still holds back belongs to the last frames.
  if (auto r = (*resampler)->flush(chunk_out); !r) return fail("resampler tail", r.error());
  keep(length);
  if (!in_place) return separate;
  mono.resize(written);
  return mono;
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
  if (!resampled) return std::unexpected(resampled.error());
  return to_i16(std::move(*resampled));
}

}  // namespace murmo::audio
