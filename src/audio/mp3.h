// MP3 encoding of a finished recording (16-bit mono at 16 kHz) into segments,
// each a complete MP3 stream with an encoder of its own. Blocking and CPU-bound:
// callers run it on the blocking pool.
#pragma once

#include <lame/lame.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace murmo::audio {

// Samples per segment (a little over 53.5 minutes at 16 kHz).
inline constexpr std::size_t kSegmentSamples = 0x3100000;

using Mp3Segment = std::vector<std::uint8_t>;

// The LAME entry points in use, so tests can watch or break single calls.
struct LameApi {
  lame_global_flags* (*init)();
  int (*set_num_channels)(lame_global_flags*, int);
  int (*set_in_samplerate)(lame_global_flags*, int);
  int (*set_brate)(lame_global_flags*, int);
  int (*set_quality)(lame_global_flags*, int);
  int (*init_params)(lame_global_flags*);
  int (*encode_buffer)(lame_global_flags*, const short int*, const short int*, int, unsigned char*, int);
  int (*encode_flush)(lame_global_flags*, unsigned char*, int);
  int (*close)(lame_global_flags*);
};

const LameApi& system_lame();

// One segment per `segment_samples` samples (the last may be shorter); none for
// no samples. Every failure drops all segments: "encode segment" over the step's error.
Result<std::vector<Mp3Segment>> encode_mp3_segments(std::vector<std::int16_t> samples,
                                                    std::size_t segment_samples = kSegmentSamples,
                                                    const LameApi& lame = system_lame());

}  // namespace murmo::audio
