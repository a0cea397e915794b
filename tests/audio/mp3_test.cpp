/*
 * Tests encode_mp3_segments, which is expected to split 16-bit samples into segments of a given
 * length and to encode each one with its own LAME encoder through an injected LameApi table.
 * recording_lame() builds that table once from lambdas that forward to the real library and log
 * into the Recorder that rec points at. Mp3Test sets rec in SetUp and clears it in TearDown, so
 * the table can only be used inside a test. Encoded segments are written to a per-test temporary
 * directory and checked with ffprobe and ffmpeg.
 */
#include "audio/mp3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "support/command_output.h"

namespace murmo::audio {
namespace {

namespace fs = std::filesystem;

// A LAME table that delegates to the real library, writes down every call and
// can make one call fail.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<int> encoded_counts;
  std::string fail_call;
  int fail_on_nth = 0;  // 1-based occurrence of fail_call that fails
  int fail_code = -2;
  bool fake_encoding = false;  // skip the real encoder, for very long inputs
  int seen = 0;
  int inits = 0, closes = 0;

  // Every call name is logged, but only calls named fail_call are counted, so fail_on_nth = 1
  // fails the first such call.
  bool should_fail(const std::string& name) {
    calls.push_back(name);
    if (name == fail_call && ++seen == fail_on_nth) return true;
    return false;
  }
};
// The table's lambdas capture nothing, so they reach the current Recorder through this pointer.
Recorder* rec = nullptr;

const LameApi& recording_lame() {
  // Built once and shared by every test; each call reads whichever Recorder rec points at.
  static const LameApi api{
      [] {
        ++rec->inits;
        if (rec->should_fail("lame_init")) {
          // A failed init is not counted, so inits counts only encoders that exist and can be
          // compared with closes.
          --rec->inits;
          return static_cast<lame_global_flags*>(nullptr);
        }
        return lame_init();
      },
      [](lame_global_flags* f, int v) {
        return rec->should_fail("lame_set_num_channels") ? rec->fail_code : lame_set_num_channels(f, v);
      },
      [](lame_global_flags* f, int v) {
        return rec->should_fail("lame_set_in_samplerate") ? rec->fail_code : lame_set_in_samplerate(f, v);
      },
      [](lame_global_flags* f, int v) {
        return rec->should_fail("lame_set_brate") ? rec->fail_code : lame_set_brate(f, v);
      },
      [](lame_global_flags* f, int v) {
        return rec->should_fail("lame_set_quality") ? rec->fail_code : lame_set_quality(f, v);
      },
      [](lame_global_flags* f) { return rec->should_fail("lame_init_params") ? rec->fail_code : lame_init_params(f); },
      [](lame_global_flags* f, const short* l, const short* r, int n, unsigned char* out, int size) {
        // The count is logged before the failure check, so a failing call still records how many
        // samples it was given.
        rec->encoded_counts.push_back(n);
        if (rec->should_fail("lame_encode_buffer")) return rec->fail_code;
        if (rec->fake_encoding) return 0;
        return lame_encode_buffer(f, l, r, n, out, size);
      },
      [](lame_global_flags* f, unsigned char* out, int size) {
        if (rec->should_fail("lame_encode_flush")) return rec->fail_code;
        if (rec->fake_encoding) return 0;
        return lame_encode_flush(f, out, size);
      },
      [](lame_global_flags* f) {
        // Closing cannot be made to fail; it is always logged and forwarded.
        ++rec->closes;
        rec->calls.push_back("lame_close");
        return lame_close(f);
      },
  };
  return api;
}

class Mp3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &recorder;
    // The process id and test name keep directories apart across concurrent runs and tests.
    dir = fs::temp_directory_path() / ("murmo-mp3-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    rec = nullptr;
    fs::remove_all(dir);
  }

  std::string write(const Mp3Segment& seg, int index) {
    auto path = dir / ("seg-" + std::to_string(index) + ".mp3");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(seg.data()), static_cast<std::streamsize>(seg.size()));
    return path.string();
  }

  Recorder recorder;
  fs::path dir;
};

std::string run(const std::string& cmd) {
  return murmo::testing::command_output(cmd);
}

std::vector<std::int16_t> speechlike(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 16000.0;
    double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
    v[i] = static_cast<std::int16_t>(
        8000 * env * (std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 1210 * t)));
  }
  return v;
}

// The exact call order expected for one segment, from creation to close.
const std::vector<std::string> kSegmentCalls = {"lame_init",          "lame_set_num_channels", "lame_set_in_samplerate",
                                                "lame_set_brate",     "lame_set_quality",      "lame_init_params",
                                                "lame_encode_buffer", "lame_encode_flush",     "lame_close"};

TEST_F(Mp3Test, EmptyInputMakesNoEncoder) {
  // Empty input gives no segments and never touches the encoder.
  auto segs = encode_mp3_segments({}, kSegmentSamples, recording_lame());
  ASSERT_TRUE(segs.has_value());
  EXPECT_TRUE(segs->empty());
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Mp3Test, OneSecondIsOneSegmentDecodedAs16kMonoCbr) {
  auto segs = encode_mp3_segments(speechlike(16000), kSegmentSamples, recording_lame());
  ASSERT_TRUE(segs.has_value());
  ASSERT_EQ(segs->size(), 1u);
  EXPECT_EQ(recorder.calls, kSegmentCalls);
  // The buffer is sized at twice the sample count plus 7200, 39200 bytes here, and is expected
  // back without shrinking.
  EXPECT_EQ((*segs)[0].capacity(), 2u * 16000 + 7200);  // handed on unshrunk
  std::string path = write((*segs)[0], 0);
  EXPECT_EQ(run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate "
                "-of default=nw=1 '" +
                path + "'"),
            "codec_name=mp3\nsample_rate=16000\nchannels=1\nbit_rate=64000\n");
}

TEST_F(Mp3Test, SegmentsSplitAtTheLengthAndEachDecodesAlone) {
  struct Case {
    const char* name;
    std::size_t samples;
    std::size_t segment;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {"exactly one segment", 16000, 16000, {16000}},
      {"one more sample", 16001, 16000, {16000, 1}},
      {"three segments", 40000, 16000, {16000, 16000, 8000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the counters and the failure setup for each case.
    recorder = Recorder();
    auto segs = encode_mp3_segments(speechlike(c.samples), c.segment, recording_lame());
    ASSERT_TRUE(segs.has_value());
    ASSERT_EQ(segs->size(), c.lengths.size());
    // One encoder per segment, and each one is closed.
    EXPECT_EQ(recorder.inits, static_cast<int>(c.lengths.size()));
    EXPECT_EQ(recorder.closes, recorder.inits);
    for (std::size_t i = 0; i < segs->size(); ++i) {
      SCOPED_TRACE(i);
      // Each segment is expected to reach the encoder in a single encode call.
      EXPECT_EQ(recorder.encoded_counts[i], static_cast<int>(c.lengths[i]));
      std::string path = write((*segs)[i], static_cast<int>(i));
      // Every packet of a 64 kbit/s MPEG-2 layer III stream at 16 kHz is 288 bytes.
      std::string sizes = run("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'");
      ASSERT_FALSE(sizes.empty());
      for (std::size_t pos = 0; pos < sizes.size();) {
        std::size_t nl = sizes.find('\n', pos);
        // The last line may lack a newline, in which case find returns npos and substr takes the
        // rest.
        EXPECT_EQ(sizes.substr(pos, nl - pos), "288");
        pos = nl == std::string::npos ? sizes.size() : nl + 1;
      }
      std::string pcm = run("ffmpeg -v error -i '" + path + "' -f s16le -ac 1 -ar 16000 -");
      std::size_t decoded = pcm.size() / 2;
      // Whole 576-sample frames: LAME's start delay of 576, the padding of the
      // last frame and the frame its flush adds, so at most 576 + 1152 + 576 more.
      EXPECT_EQ(decoded % 576, 0u);
      EXPECT_GE(decoded, c.lengths[i] + 576);
      EXPECT_LE(decoded, c.lengths[i] + 576 + 1152 + 576);
    }
  }
}

TEST_F(Mp3Test, TheDefaultSegmentLengthIsItsConstant) {
  EXPECT_EQ(kSegmentSamples, 51380224u);
  recorder.fake_encoding = true;  // 53 minutes through the real encoder would take too long here
  auto segs = encode_mp3_segments(std::vector<std::int16_t>(kSegmentSamples + 1), kSegmentSamples, recording_lame());
  ASSERT_TRUE(segs.has_value());
  EXPECT_EQ(segs->size(), 2u);
  // One sample past the default length starts a second segment of its own.
  EXPECT_EQ(recorder.encoded_counts, (std::vector<int>{static_cast<int>(kSegmentSamples), 1}));
}

TEST_F(Mp3Test, AnyFailedStepDropsEverySegment) {
  struct Case {
    const char* call;
    int nth;
    int code;
    const char* inner;
  };
  // 3000 samples at 2000 per segment make two segments, so nth 2 fails in the second after the
  // first succeeded, yet no segment is returned. The cases also show how each LAME error code is
  // turned into a message.
  const Case cases[] = {
      {"lame_init", 2, 0, "lame builder init failed"},
      {"lame_set_num_channels", 2, -1, "lame set_num_channels: -1"},
      {"lame_set_in_samplerate", 1, -1, "lame set_sample_rate: -1"},
      {"lame_set_brate", 2, -1, "lame set_brate: -1"},
      {"lame_set_quality", 2, -1, "lame set_quality: -1"},
      {"lame_init_params", 2, -1, "lame build: -1"},
      {"lame_encode_buffer", 2, -2, "lame encode: out of memory"},
      {"lame_encode_buffer", 1, -1, "lame encode: output buffer too small"},
      {"lame_encode_flush", 2, -3, "lame flush: parameters not initialised"},
      {"lame_encode_flush", 2, -4, "lame flush: psycho-acoustic problem"},
      {"lame_encode_buffer", 2, -9, "lame encode: error code -9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    recorder = Recorder();
    recorder.fail_call = c.call;
    recorder.fail_on_nth = c.nth;
    recorder.fail_code = c.code;
    auto segs = encode_mp3_segments(speechlike(3000), 2000, recording_lame());
    ASSERT_FALSE(segs.has_value());
    EXPECT_EQ(segs.error().message(), "encode segment");
    EXPECT_EQ(segs.error().chain(), std::string("encode segment: ") + c.inner);
    EXPECT_EQ(recorder.closes, recorder.inits);  // the failed segment's encoder is closed too
  }
}

}  // namespace
}  // namespace murmo::audio
