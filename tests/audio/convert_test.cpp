/*
 * Tests the path from captured float samples to 16 kHz, 16-bit audio for upload. mix_to_mono folds
 * interleaved frames into one channel, to_i16_sample clamps and scales, resample_to_target feeds
 * 1024-frame chunks to a Resampler made by a ResamplerFactory, and convert_for_upload takes
 * interleaved input with a channel count and returns 16-bit samples. CountingResampler and
 * GrowingResampler are injected through the factory to observe chunks, flushes and how output is
 * written back. The tone tests use the default converter and measure its output with a Goertzel
 * filter.
 */
#include "audio/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace murmo::audio {
namespace {

TEST(AudioConvert, MixToMono) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  // Each frame becomes the mean of its channels, and a trailing partial frame is dropped.
  const Case cases[] = {
      {"mono unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"stereo mean", {0.2f, 0.4f, -1.0f, 1.0f, 0.5f, 0.25f}, 2, {(0.2f + 0.4f) / 2, 0.0f, (0.5f + 0.25f) / 2}},
      {"odd trailing sample dropped", {1.0f, 0.0f, 0.5f}, 2, {0.5f}},
      {"three channels, partial frame dropped", {0.3f, 0.6f, 0.9f, 1.0f, 1.0f}, 3, {(0.3f + 0.6f + 0.9f) / 3}},
      {"empty", {}, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> v = c.in;
    mix_to_mono(v, c.channels);
    EXPECT_EQ(v, c.out);
  }
}

TEST(AudioConvert, SixteenBitConversion) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The input is clamped to [-1, 1], scaled by 32767 and truncated toward zero: 0.5 × 32767 =
  // 16383.5 gives 16383, -1 gives -32767 rather than -32768, and NaN gives 0.
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},
      {-7.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {0.0f, 0},
      {inf, 32767},
      {-inf, -32767},
      {1e-9f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-32768.0f / 32767.0f, -32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_i16_sample(c.in), c.out);
  }
}

// Records every chunk it is given and yields one value per chunk: its first
// frame. The flush counts as the call after the last chunk.
struct CountingResampler : Resampler {
  std::vector<std::vector<float>>* chunks;
  int* flushes = nullptr;
  int fail_on = -1;
  // index is the chunk's 0-based position, and the call fails when it equals fail_on; chunk[0]
  // assumes every chunk is non-empty.
  Result<void> process(std::span<const float> chunk, std::vector<float>& out) override {
    int index = static_cast<int>(chunks->size());
    chunks->emplace_back(chunk.begin(), chunk.end());
    if (index == fail_on) return fail("boom");
    out.push_back(chunk[0]);
    return {};
  }
  // Fails when the number of chunks seen equals fail_on, so setting fail_on to the chunk count
  // targets the flush.
  Result<void> flush(std::vector<float>&) override {
    if (flushes != nullptr) ++*flushes;
    if (static_cast<int>(chunks->size()) == fail_on) return fail("boom");
    return {};
  }
};

ResamplerFactory counting(std::vector<std::vector<float>>& chunks, int* builds, int fail_on = -1,
                          int* flushes = nullptr) {
  // The rate argument is ignored; each call of the factory counts as one converter build.
  return [&chunks, builds, fail_on, flushes](std::uint32_t) -> Result<std::unique_ptr<Resampler>> {
    ++*builds;
    auto r = std::make_unique<CountingResampler>();
    r->chunks = &chunks;
    r->flushes = flushes;
    r->fail_on = fail_on;
    return std::unique_ptr<Resampler>(std::move(r));
  };
}

TEST(AudioConvert, WholeChunksAndTheZeroPaddedTail) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::uint32_t rate;
    int builds;
    std::size_t calls;
    bool padded_tail;
  };
  // 3 × 1024 frames make three whole chunks; one more frame adds a fourth, zero-padded chunk; 0
  // frames build no converter; at 16 kHz the input is returned untouched.
  const Case cases[] = {
      {"exact chunks", 3 * 1024, 48000, 1, 3, false},
      {"one frame more", 3 * 1024 + 1, 48000, 1, 4, true},
      {"shorter than a chunk", 10, 44100, 1, 1, true},
      {"empty", 0, 48000, 0, 0, false},
      {"16 kHz bypasses the converter", 5000, 16000, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> mono(c.frames);
    // Values start at 1, so any 0 in a chunk can only be padding.
    for (std::size_t i = 0; i < c.frames; ++i) mono[i] = static_cast<float>(i + 1);
    std::vector<std::vector<float>> chunks;
    int builds = 0, flushes = 0;
    auto out = resample_to_target(mono, c.rate, counting(chunks, &builds, -1, &flushes));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(builds, c.builds);
    EXPECT_EQ(chunks.size(), c.calls);
    EXPECT_EQ(flushes, c.builds);  // once per converter, after its last chunk
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.size(), 1024u);
    if (c.rate == 16000) {
      EXPECT_EQ(*out, mono);
    }
    if (c.calls > 0) {
      EXPECT_EQ(out->size(), c.calls);  // the whole output of every call is kept
      const auto& last = chunks.back();
      std::size_t start = (c.calls - 1) * 1024;
      // Real frames in the last chunk: for 3073 frames, start is 3072 and real is 1.
      std::size_t real = std::min<std::size_t>(1024, c.frames - start);
      for (std::size_t i = 0; i < 1024; ++i) {
        EXPECT_EQ(last[i], i < real ? static_cast<float>(start + i + 1) : 0.0f) << i;
      }
      EXPECT_EQ(real < 1024, c.padded_tail);
    }
  }
}

// Yields `per_chunk` values per call: chunk[0], chunk[0] + 1, ...
struct GrowingResampler : Resampler {
  std::size_t per_chunk;
  Result<void> process(std::span<const float> chunk, std::vector<float>& out) override {
    for (std::size_t i = 0; i < per_chunk; ++i) out.push_back(chunk[0] + static_cast<float>(i) / 10000.0f);
    return {};
  }
  Result<void> flush(std::vector<float>&) override { return {}; }
};

TEST(AudioConvert, OutputWrittenOverTheInputNeverOverwritesUnreadFrames) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t per_chunk;
  };
  // 341 values per chunk is less than the 1024 read, so output fits behind the read position; 3000
  // per chunk would overtake unread input; 700 is the case of a source rate below twice the
  // target.
  const Case cases[] = {
      {"downsampling, in place", 48000, 341},
      {"more output than input: falls back to a buffer of its own", 48000, 3000},
      {"below twice the target rate", 22050, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = 5 * 1024 + 17;
    std::vector<float> mono(frames);
    // mono[i] = i, so a chunk's first value equals chunk × 1024 only if that chunk was read before
    // any output overwrote it.
    for (std::size_t i = 0; i < frames; ++i) mono[i] = static_cast<float>(i);
    ResamplerFactory make = [&c](std::uint32_t) -> Result<std::unique_ptr<Resampler>> {
      auto r = std::make_unique<GrowingResampler>();
      r->per_chunk = c.per_chunk;
      return std::unique_ptr<Resampler>(std::move(r));
    };
    auto out = resample_to_target(mono, c.rate, make);
    ASSERT_TRUE(out.has_value());
    std::vector<float> expected;
    // 5 × 1024 + 17 frames give five whole chunks and one padded tail, six in all.
    for (std::size_t chunk = 0; chunk < 6; ++chunk) {
      for (std::size_t i = 0; i < c.per_chunk; ++i) {
        expected.push_back(static_cast<float>(chunk * 1024) + static_cast<float>(i) / 10000.0f);
      }
    }
    EXPECT_EQ(*out, expected);
  }
}

TEST(AudioConvert, FailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::size_t frames;
    int fail_on;
    const char* message;
  };
  // 4096 frames with fail_on 1 fail on the second chunk. 2053 frames with fail_on 2 fail on the
  // padded third chunk. fail_on equal to the chunk count fails the flush, and a flush failure is
  // also reported as "resampler tail".
  const Case cases[] = {
      {"second whole chunk", 4096, 1, "resampler process"},
      {"tail", 2048 + 5, 2, "resampler tail"},
      {"flush after whole chunks", 2048, 2, "resampler tail"},
      {"flush after the tail", 2048 + 5, 3, "resampler tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> chunks;
    int builds = 0;
    auto out = convert_for_upload(std::vector<float>(c.frames, 0.1f), 48000, 1, counting(chunks, &builds, c.fail_on));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(out.error().chain(), std::string(c.message) + ": boom");
  }
  // With the default factory, a rate of 0 fails when the converter is built.
  auto zero_rate = convert_for_upload(std::vector<float>(100, 0.1f), 0, 1);
  ASSERT_FALSE(zero_rate.has_value());
  EXPECT_EQ(zero_rate.error().message(), "build resampler");
}

TEST(AudioConvert, EveryInputFrameReachesTheOutput) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
  };
  const Case cases[] = {
      {48000, 1024},     {48000, 3 * 1024}, {48000, 3 * 1024 + 1}, {44100, 1024}, {44100, 5000},
      {96000, 4 * 1024}, {22050, 2000},     {32000, 1024},         {8000, 1024},  {11025, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    // Silence with a click in the very last frame.
    std::vector<float> mono(c.frames, 0.0f);
    mono.back() = 1.0f;
    auto out = resample_to_target(mono, c.rate);
    ASSERT_TRUE(out.has_value());
    // The output spans the whole input, the zero-padded tail included, and
    // little more (the filter's ring-out).
    const std::size_t padded = (c.frames + 1023) / 1024 * 1024;
    const double ratio = 16000.0 / c.rate;
    EXPECT_GE(static_cast<double>(out->size()), std::floor(static_cast<double>(padded) * ratio) + 1);
    EXPECT_LE(static_cast<double>(out->size()), std::ceil(static_cast<double>(padded) * ratio) + 200);
    // The click comes out as it does from the middle of a longer recording.
    std::vector<float> longer = mono;
    longer.resize(c.frames + 10 * 1024, 0.0f);
    auto reference = resample_to_target(longer, c.rate);
    ASSERT_TRUE(reference.has_value());
    // The click's expected position in the output, scaled from the last input frame.
    const auto at = static_cast<std::size_t>(static_cast<double>(c.frames - 1) * ratio);
    auto energy = [&](const std::vector<float>& v) {
      double e = 0;
      // Sums squared samples within 200 of the click, clipped to the start and end of the vector.
      for (std::size_t i = at > 200 ? at - 200 : 0; i < std::min(v.size(), at + 200); ++i) e += double{v[i]} * v[i];
      return e;
    };
    EXPECT_GT(energy(*reference), 0.001);
    // The click's energy must match the longer reference within 0.1%.
    EXPECT_NEAR(energy(*out), energy(*reference), 0.001 * energy(*reference));
  }
}

// Every frame repeats the same sample across all channels, interleaved.
std::vector<float> tone(double freq, double rate, std::size_t frames, double amp, std::uint16_t channels = 1) {
  std::vector<float> v;
  v.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float s = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) v.push_back(s);
  }
  return v;
}

// Amplitude of the component at `freq` (Goertzel), over the samples in [from, to).
double amplitude_at(const std::vector<std::int16_t>& x, double freq, double rate, std::size_t from, std::size_t to) {
  // Goertzel recurrence over samples normalised by 32767.
  double w = 2 * std::numbers::pi * freq / rate, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    double s = x[i] / 32767.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Amplitude is 2 × sqrt(power) / N; power is kept non-negative before the root.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

TEST(AudioConvert, ToneKeepsItsPitchAndLevelAndAliasesAreRemoved) {
  // One second of 48 kHz stereo: a 1 kHz tone, and a 9 kHz one that cannot exist at 16 kHz.
  auto out = convert_for_upload(tone(1000, 48000, 48000, 0.5, 2), 48000, 2);
  ASSERT_TRUE(out.has_value());
  // One second at 48 kHz should come out as about 16000 samples, within 400.
  EXPECT_NEAR(static_cast<double>(out->size()), 16000.0, 400.0);
  // Away from the converter's start-up and the padded end; 8,000 samples hold whole 1 kHz periods.
  const std::size_t from = 4000, to = 12000;
  double at_1k = amplitude_at(*out, 1000, 16000, from, to);
  // The 1 kHz tone must keep its 0.5 amplitude within 0.4 dB.
  EXPECT_NEAR(20 * std::log10(at_1k / 0.5), 0.0, 0.4);
  // No energy is expected at other frequencies.
  for (double other : {500.0, 1500.0, 3000.0, 7000.0}) EXPECT_LT(amplitude_at(*out, other, 16000, from, to), 1e-3);

  // 24 kHz input is the case below twice the target rate, with a ratio of 2/3.
  auto at_24k = convert_for_upload(tone(1000, 24000, 24000, 0.5), 24000, 1);
  ASSERT_TRUE(at_24k.has_value());
  EXPECT_NEAR(20 * std::log10(amplitude_at(*at_24k, 1000, 16000, from, to) / 0.5), 0.0, 0.4);

  // 9 kHz lies above the 8 kHz limit of 16 kHz audio, so nearly all of it must be removed.
  auto alias = convert_for_upload(tone(9000, 48000, 48000, 0.5), 48000, 1);
  ASSERT_TRUE(alias.has_value());
  double worst = 0;
  for (std::size_t i = from; i < to; ++i) worst = std::max(worst, std::abs((*alias)[i] / 32767.0));
  EXPECT_LT(worst, 0.5 * 1e-3);  // more than 60 dB down (16-bit rounding is the floor here)
}

}  // namespace
}  // namespace murmo::audio
