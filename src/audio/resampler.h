// Sample-rate conversion to 16 kHz, fed fixed chunks of mono frames. Backed by
// libsoxr at its high-quality setting. One converter per recording; not shared
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace murmo::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kResamplerChunk = 1024;

class Resampler {
 public:
  virtual ~Resampler() = default;
  // Converts one chunk of exactly `kResamplerChunk` frames and appends all the
  // output it yields. The converter's delay is not trimmed.
  virtual Result<void> process(std::span<const float> chunk, std::vector<float>& out) = 0;
  // Ends the input: appends the output still held back for the frames already
  // given and the filter's ring-out after them, so the last frames reach the
  // output whole. Call once, after the last chunk.
  virtual Result<void> flush(std::vector<float>& out) = 0;
};

// Builds a mono converter from `input_rate` to `output_rate` for fixed chunks of
// `chunk_frames` frames. Fails for rates the converter cannot handle (0, say).
Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                  std::size_t chunk_frames);

using ResamplerFactory = std::function<Result<std::unique_ptr<Resampler>>(std::uint32_t input_rate)>;

// The converter used for recordings: any rate to 16 kHz in 1,024-frame chunks.
Result<std::unique_ptr<Resampler>> make_upload_resampler(std::uint32_t input_rate);

}  // namespace murmo::audio
