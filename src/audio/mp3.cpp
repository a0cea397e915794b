/*
 * Encodes 16-bit mono samples at 16 kHz into MP3 segments through the function table in `LameApi`,
 * which is `system_lame` unless a caller passes another. `encode_mp3_segments` cuts the samples
 * into runs of at most `segment_samples`, and `encode_segment` gives each run a fresh encoder,
 * encodes, flushes and trims the output buffer. An `Encoder` guard closes each encoder on every
 * return path, so no encoder outlives its segment.
 */
#include "audio/mp3.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace murmo::audio {

namespace {

// Turns LAME's negative return codes into text for the error message; any code not listed is
// reported by its number.
std::string describe_encode_code(int code) {
  switch (code) {
    case -1:
      return "output buffer too small";
    case -2:
      return "out of memory";
    case -3:
      return "parameters not initialised";
    case -4:
      return "psycho-acoustic problem";
    default:
      return fmt::format("error code {}", code);
  }
}

// Closes the encoder however the segment ends.
struct Encoder {
  const LameApi& lame;
  lame_global_flags* flags;
  ~Encoder() {
    // Closing happens only when `init` returned an encoder, so a failed init is never closed.
    if (flags != nullptr) lame.close(flags);
  }
};

Result<Mp3Segment> encode_segment(const LameApi& lame, const std::int16_t* samples, std::size_t n) {
  Encoder enc{lame, lame.init()};
  if (enc.flags == nullptr) return fail("lame builder init failed");
  if (int rc = lame.set_num_channels(enc.flags, 1); rc < 0) return fail(fmt::format("lame set_num_channels: {}", rc));
  if (int rc = lame.set_in_samplerate(enc.flags, 16000); rc < 0) {
    return fail(fmt::format("lame set_sample_rate: {}", rc));
  }
  if (int rc = lame.set_brate(enc.flags, 64); rc < 0) return fail(fmt::format("lame set_brate: {}", rc));
  if (int rc = lame.set_quality(enc.flags, 0); rc < 0) return fail(fmt::format("lame set_quality: {}", rc));
  if (int rc = lame.init_params(enc.flags); rc < 0) return fail(fmt::format("lame build: {}", rc));

  // Above LAME's worst case of 1.25 n + 7200, so the output never grows.
  Mp3Segment out(2 * n + 7200);
  // For example, 16,000 samples get 2 × 16000 + 7200 = 39,200 bytes.
  const int size = static_cast<int>(out.size());
  int written = lame.encode_buffer(enc.flags, samples, nullptr, static_cast<int>(n), out.data(), size);
  if (written < 0) return fail(fmt::format("lame encode: {}", describe_encode_code(written)));
  // The flush writes after the encoded bytes, into whatever space is left in the same buffer.
  int flushed = lame.encode_flush(enc.flags, out.data() + written, size - written);
  if (flushed < 0) return fail(fmt::format("lame flush: {}", describe_encode_code(flushed)));
  // Trims the buffer to the bytes actually produced.
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(flushed));
  return out;
}

}  // namespace

const LameApi& system_lame() {
  // Built once, as a function-local static, and shared by every call; the returned reference stays
  // valid until the process ends.
  static const LameApi api{lame_init,          lame_set_num_channels, lame_set_in_samplerate,
                           lame_set_brate,     lame_set_quality,      lame_init_params,
                           lame_encode_buffer, lame_encode_flush,     lame_close};
  return api;
}

Result<std::vector<Mp3Segment>> encode_mp3_segments(std::vector<std::int16_t> samples, std::size_t segment_samples,
                                                    const LameApi& lame) {
  std::vector<Mp3Segment> segments;
  // A size of 0 would never advance `pos`, so it falls back to the default segment size.
  if (segment_samples == 0) segment_samples = kSegmentSamples;
  for (std::size_t pos = 0; pos < samples.size();) {
    // Worked example: 100 samples with a segment size of 40 give segments of 40, 40 and 20
    // samples.
    std::size_t n = std::min(samples.size() - pos, segment_samples);
    auto segment = encode_segment(lame, samples.data() + pos, n);
    if (!segment) return fail("encode segment", segment.error());
    segments.push_back(std::move(*segment));
    pos += n;
  }
  return segments;
}

}  // namespace murmo::audio
