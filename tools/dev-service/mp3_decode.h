// Decodes an uploaded MP3 file to 16 kHz mono 16-bit samples, the form the
// recogniser takes. Any thread; each call has its own decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace devsvc {

inline constexpr int kRecognizerRate = 16000;

struct DecodedAudio {
  std::vector<std::int16_t> samples;  // mono, kRecognizerRate
  int source_rate = 0;
  int source_channels = 0;

  double seconds() const { return static_cast<double>(samples.size()) / kRecognizerRate; }
};

// Fails on anything that holds no MPEG audio frame.
murmo::Result<DecodedAudio> decode_mp3(std::string_view bytes);

}  // namespace devsvc
