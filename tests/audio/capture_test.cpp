/*
 * Exercises start_capture_stream against a FakeAudioHost. Each test adds fake devices, starts a
 * recording, pushes blocks through a device and waits for their delivery, then stops the recording
 * and inspects the take, the level broadcast and the captured log records. The helper device()
 * builds specs that prime at once. stop() raises the recording's stop flag and joins its capture
 * thread to get the thread's result, and samples_of() copies the take under its mutex. Failures to
 * build or play a stream, and unsupported formats, are expected only from stop(), while a missing
 * default device or config fails the start itself.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>

#include "base/log.h"
#include "support/fake_audio_host.h"

namespace murmo::audio {
namespace {

using platform::InputConfig;
using platform::SampleFormat;
using testing::FakeAudioDevice;
using testing::FakeAudioHost;
using testing::FakeBlock;
using testing::FakeDeviceSpec;

// An empty block primes the stream at once without touching samples or levels.
FakeDeviceSpec device(std::string name, InputConfig config) {
  FakeDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = config;
  // Whatever sits in on_play is what the device sends as soon as it plays;
  // BlocksDeliveredWhilePrimingAreDiscarded puts real samples here to show they never reach the
  // take.
  spec.on_play.push_back(FakeBlock{});
  return spec;
}

Result<void> stop(ActiveRecording& rec) {
  rec.stop_flag->store(true);
  // An empty join result means the thread did not finish normally and becomes a failure of its
  // own; otherwise the thread's Result is handed back as it is.
  auto joined = rec.capture_thread.join();
  if (!joined) return fail("capture thread ended abnormally");
  return std::move(*joined);
}

std::vector<float> samples_of(ActiveRecording& rec) {
  // Copies the take while holding its mutex, so the test compares a snapshot after the lock is
  // released.
  std::lock_guard lock(rec.samples->mutex);
  return rec.samples->data;
}

TEST(AudioCapture, EveryAcceptedFormatConvertsAsTabled) {
  struct Case {
    const char* name;
    SampleFormat format;
    FakeBlock block;
    std::vector<float> expected;
  };
  // The tabled values fit these rules: F32 passes through without clamping; I16 divides by 32767,
  // so 32767 gives exactly 1.0; U16 subtracts 32768 and divides by 32768, so 16384 gives -0.5; I32
  // divides by 2^31, so -1073741824 gives -0.5.
  const Case cases[] = {
      {"F32", SampleFormat::F32, FakeBlock::of<float>({0.25f, -1.5f, 2.0f}), {0.25f, -1.5f, 2.0f}},
      {"I16",
       SampleFormat::I16,
       FakeBlock::of<std::int16_t>({-32768, -1, 0, 16384, 32767}),
       {-32768.0f / 32767.0f, -1.0f / 32767.0f, 0.0f, 16384.0f / 32767.0f, 1.0f}},
      {"U16",
       SampleFormat::U16,
       FakeBlock::of<std::uint16_t>({0, 16384, 32768, 65535}),
       {-1.0f, -0.5f, 0.0f, 32767.0f / 32768.0f}},
      {"I32",
       SampleFormat::I32,
       FakeBlock::of<std::int32_t>(
           {std::numeric_limits<std::int32_t>::min(), -1073741824, 0, std::numeric_limits<std::int32_t>::max()}),
       // INT32_MAX rounds to 2^31 as a float first, so it gives exactly 1.0
       {-1.0f, -0.5f, 0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioHost host;
    auto dev = host.add_device(device("mic", InputConfig{1, 16000, c.format}));
    host.set_default(dev);
    auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
    ASSERT_TRUE(rec.has_value()) << rec.error().chain();
    // Waiting for delivery before stopping ensures the pushed block is in the take when stop()
    // joins.
    dev->push(c.block);
    dev->wait_delivered();
    ASSERT_TRUE(stop(*rec).has_value());
    EXPECT_EQ(samples_of(*rec), c.expected);
    // The stream is expected to be built in the device's own format, with conversion happening
    // afterwards.
    EXPECT_EQ(dev->last_format(), c.format);
  }
  // No clamping: the most negative I16 value lands just below -1.
  EXPECT_FLOAT_EQ(-32768.0f / 32767.0f, -1.0000305f);
}

TEST(AudioCapture, UnsupportedFormatsRecordAndFailOnlyAtStop) {
  // Formats with no conversion: the start still succeeds and reports the device's rate, no stream
  // is ever built, and only stop() fails, naming the format.
  const SampleFormat formats[] = {SampleFormat::I8,  SampleFormat::I64, SampleFormat::U8,
                                  SampleFormat::U32, SampleFormat::U64, SampleFormat::F64};
  base::log::Capture logs;
  FakeAudioHost host;
  std::vector<std::future<void>> runs;
  for (SampleFormat f : formats) {
    auto dev = host.add_device(device(std::string(platform::sample_format_name(f)), InputConfig{1, 48000, f}));
    // Each start waits out the whole priming budget, so they run side by side.
    runs.push_back(std::async(std::launch::async, [&host, f, dev] {
      std::string name(platform::sample_format_name(f));
      SCOPED_TRACE(name);
      auto rec = start_capture_stream(host, name, std::nullopt);
      ASSERT_TRUE(rec.has_value()) << rec.error().chain();
      EXPECT_EQ(rec->sample_rate, 48000u);
      auto result = stop(*rec);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), "unsupported sample format: " + name);
      // With no stream built, nothing ever primes, so every start has to wait out the whole
      // budget.
      EXPECT_EQ(dev->streams_built(), 0);
    }));
  }
  // get() waits for each run and rethrows anything thrown on its thread.
  for (auto& r : runs) r.get();
  std::size_t warns = 0, primed = 0;
  for (const auto& r : logs.records()) {
    // Each warning must carry an elapsed_ms field of at least 750.
    if (r.message == "audio stream did not prime within budget — starting anyway") {
      ++warns;
      auto ms = r.field("elapsed_ms");
      ASSERT_TRUE(ms.has_value());
      EXPECT_GE(std::stoll(*ms), 750);
    }
    if (r.message == "audio stream primed") ++primed;
  }
  // The test expects as many budget warnings and as many primed records as there are formats.
  EXPECT_EQ(warns, std::size(formats));
  EXPECT_EQ(primed, std::size(formats));
}

TEST(AudioCapture, BlocksDeliveredWhilePrimingAreDiscarded) {
  FakeAudioHost host;
  FakeDeviceSpec spec;
  spec.name = "mic";
  spec.config = InputConfig{1, 16000, SampleFormat::F32};
  // This block arrives while the stream is still priming, and its 0.9 values must not appear in
  // the take.
  spec.on_play.push_back(FakeBlock::of<float>({0.9f, 0.9f, 0.9f}));
  auto dev = host.add_device(spec);
  host.set_default(dev);
  base::log::Capture logs;
  auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
  ASSERT_TRUE(rec.has_value());
  // The stream primed normally, so no budget warning is expected.
  EXPECT_TRUE(logs.contains("audio stream primed"));
  EXPECT_FALSE(logs.contains("did not prime"));
  dev->push(FakeBlock::of<float>({0.1f, 0.2f}));
  dev->wait_delivered();
  ASSERT_TRUE(stop(*rec).has_value());
  EXPECT_EQ(samples_of(*rec), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_FALSE(dev->stream_alive());
  // The fake records the name of the thread that built the stream.
  EXPECT_EQ(dev->builder_thread_name(), "murmo-audio");
  // Ten seconds are reserved up front: 16000 Hz × 1 channel × 10 s = 160000 samples.
  EXPECT_GE(rec->samples->data.capacity(), 16000u * 10);
}

TEST(AudioCapture, LevelWindowLength) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t window;
  };
  // The window is rate × channels / 30, rounded down, with at least 32 samples per channel: 16000
  // / 30 = 533.3 gives 533, 900 / 30 = 30 is raised to 32, and a rate of 0 in stereo gives 2 × 32
  // = 64.
  const Case cases[] = {{48000, 2, 3200}, {16000, 1, 533}, {8000, 1, 266}, {44100, 1, 1470},
                        {990, 1, 33},     {900, 1, 32},    {0, 2, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(level_window_length(c.rate, c.channels), c.window);
  }
}

// Reads without blocking until try_recv comes back empty, so it returns only the levels already
// sent.
std::vector<float> drain(base::BroadcastReceiver<float>& rx) {
  std::vector<float> out;
  for (;;) {
    auto v = rx.try_recv();
    if (!v) break;
    out.push_back(*v);
  }
  return out;
}

TEST(AudioCapture, StereoAt48kGivesThirtyLevelsASecondWhateverTheBlockSize) {
  // A capacity of 128 holds the whole second's 30 levels, so none are lost before drain() runs.
  auto [levels, rx] = base::broadcast<float>(128);
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{2, 48000, SampleFormat::F32}));
  host.set_default(dev);
  auto rec = start_capture_stream(host, std::nullopt, levels);
  ASSERT_TRUE(rec.has_value());
  // One second in uneven blocks; the left channel at 0.6, the right at 0.8.
  std::size_t frames_left = 48000;
  // One cycle of these sizes is 3496 frames, which is not a multiple of the 1600-frame window, so
  // windows keep straddling block boundaries.
  const std::size_t sizes[] = {441, 1000, 7, 2048};
  for (std::size_t i = 0; frames_left > 0; ++i) {
    std::size_t n = std::min(frames_left, sizes[i % 4]);
    std::vector<float> block;
    for (std::size_t f = 0; f < n; ++f) {
      block.push_back(0.6f);
      block.push_back(0.8f);
    }
    dev->push(FakeBlock::of(block));
    frames_left -= n;
  }
  dev->wait_delivered();
  auto got = drain(rx);
  // 48000 frames × 2 channels = 96000 samples, divided by the 3200-sample window, gives exactly 30
  // levels.
  ASSERT_EQ(got.size(), 30u);
  // The level is an RMS taken over both channels together: sqrt((0.36 + 0.64) / 2) ≈ 0.707.
  for (float v : got) EXPECT_NEAR(v, std::sqrt((0.36 + 0.64) / 2), 1e-6);
  ASSERT_TRUE(stop(*rec).has_value());
  EXPECT_EQ(samples_of(*rec).size(), 96000u);
}

TEST(AudioCapture, FullScaleI16LevelIsCappedAtOne) {
  auto [levels, rx] = base::broadcast<float>(128);
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 16000, SampleFormat::I16}));
  host.set_default(dev);
  auto rec = start_capture_stream(host, std::nullopt, levels);
  ASSERT_TRUE(rec.has_value());
  std::vector<std::int16_t> block;
  // 533 samples fill exactly one window at 16 kHz mono; -32768 converts to just past -1, so the
  // raw RMS is slightly above 1, and the test expects it capped at 1.0.
  for (int i = 0; i < 533; ++i) block.push_back(i % 2 == 0 ? 32767 : -32768);
  dev->push(FakeBlock::of(block));
  dev->wait_delivered();
  EXPECT_EQ(drain(rx), (std::vector<float>{1.0f}));
  ASSERT_TRUE(stop(*rec).has_value());
}

TEST(AudioCapture, WithoutALevelSenderSamplesStillArrive) {
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 8000, SampleFormat::F32}));
  host.set_default(dev);
  auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
  ASSERT_TRUE(rec.has_value());
  // With no level sender passed, the 1000 samples are still stored in the take.
  dev->push(FakeBlock::of(std::vector<float>(1000, 0.5f)));
  dev->wait_delivered();
  ASSERT_TRUE(stop(*rec).has_value());
  EXPECT_EQ(samples_of(*rec).size(), 1000u);
}

// Past the ten seconds reserved at the start a take grows by doubling:
// copying the whole take for every small block kept the sound server's loop so
// busy that a long take could not be stopped.
TEST(AudioCapture, ATakePastTenSecondsIsNotCopiedForEveryBlock) {
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 8000, SampleFormat::F32}));
  host.set_default(dev);
  auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
  ASSERT_TRUE(rec.has_value());
  constexpr int kBlocks = 2000;  // 80 samples each: 20 s at 8 kHz
  int moves = 0;
  const float* before = nullptr;
  // Waiting after every push lets the loop check the buffer address once per delivered block.
  for (int i = 0; i < kBlocks; ++i) {
    dev->push(FakeBlock::of(std::vector<float>(80, 0.25f)));
    dev->wait_delivered();
    std::lock_guard lock(rec->samples->mutex);
    // Compares buffer addresses to count reallocations; the first block always counts because
    // before starts as null. Here 80000 samples (10 s at 8 kHz) are reserved and the take grows to
    // 160000.
    moves += rec->samples->data.data() != before;
    before = rec->samples->data.data();
  }
  ASSERT_TRUE(stop(*rec).has_value());
  EXPECT_EQ(samples_of(*rec).size(), static_cast<std::size_t>(kBlocks) * 80);
  EXPECT_LT(moves, 10) << "the take moved for " << moves << " of " << kBlocks << " blocks";
}

TEST(AudioCapture, PreferredDeviceMatchesNamesByteForByte) {
  struct Case {
    const char* name;
    std::optional<std::string> preferred;
    bool fail_listing;
    const char* expected_device;  // which device streamed
    bool warned;
  };
  // Only an exact byte match selects the USB device. A case or whitespace difference, an unknown
  // name, or a failed device listing all fall back to the default with one warning. With no
  // preference the default is used and nothing is logged.
  const Case cases[] = {
      {"exact match", "USB Mic", false, "USB Mic", false},
      {"letter case differs", "usb mic", false, "Default Mic", true},
      {"surrounding blank", " USB Mic", false, "Default Mic", true},
      {"unknown", "Nothing", false, "Default Mic", true},
      {"list unavailable", "USB Mic", true, "Default Mic", true},
      {"no preference", std::nullopt, false, "Default Mic", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioHost host;
    // A device whose name cannot be read; it must never be chosen or streamed.
    FakeDeviceSpec unreadable = device("", InputConfig{1, 16000, SampleFormat::F32});
    unreadable.name.reset();
    auto nameless = host.add_device(unreadable);
    auto def = host.add_device(device("Default Mic", InputConfig{1, 16000, SampleFormat::F32}));
    auto usb = host.add_device(device("USB Mic", InputConfig{2, 44100, SampleFormat::I16}));
    host.set_default(def);
    host.fail_listing(c.fail_listing);
    base::log::Capture logs;
    auto rec = start_capture_stream(host, c.preferred, std::nullopt);
    ASSERT_TRUE(rec.has_value());
    ASSERT_TRUE(stop(*rec).has_value());
    auto used = std::string(c.expected_device) == "USB Mic" ? usb : def;
    EXPECT_EQ(used->streams_built(), 1);
    EXPECT_EQ(nameless->streams_built(), 0);
    EXPECT_EQ(usb->streams_built() + def->streams_built(), 1);
    if (used == usb) {
      // The USB device streams at its own configuration of 2 channels and 44100 Hz, and the
      // recording reports the same values.
      EXPECT_EQ(rec->channels, 2);
      EXPECT_EQ(rec->sample_rate, 44100u);
      EXPECT_EQ(usb->last_config()->channels, 2);
      EXPECT_EQ(usb->last_config()->sample_rate, 44100u);
    }
    std::size_t warns = 0;
    for (const auto& r : logs.records()) {
      if (r.message == "preferred input device not found, falling back to default") {
        ++warns;
        EXPECT_EQ(r.level, base::log::Level::Warn);
        EXPECT_EQ(r.target, "murmo_desktop_lib::audio");
        // The requested name is logged in double quotes.
        EXPECT_EQ(r.field("requested"), "\"" + c.preferred.value_or("") + "\"");
      }
    }
    EXPECT_EQ(warns, c.warned ? 1u : 0u);
    // The device list is read only when a preference is given.
    EXPECT_EQ(host.list_calls(), c.preferred ? 1 : 0);
  }
}

TEST(AudioCapture, StartFailures) {
  {
    // No default is set and the preferred name matches nothing, so the start fails on the missing
    // default.
    FakeAudioHost host;
    host.add_device(device("USB Mic", InputConfig{1, 16000, SampleFormat::F32}));
    auto rec = start_capture_stream(host, std::string("Other"), std::nullopt);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().message(), "no default input device available");
  }
  {
    FakeAudioHost host;
    // The default device exists but has no readable config; the error wraps the device's own
    // message.
    FakeDeviceSpec spec = device("mic", {});
    spec.config.reset();
    host.set_default(host.add_device(spec));
    auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().message(), "default input config");
    EXPECT_EQ(rec.error().chain(), "default input config: device configuration unavailable");
  }
}

TEST(AudioCapture, StreamBuildAndPlayFailuresSurfaceAtStop) {
  struct Case {
    const char* name;
    bool build_fails;
    const char* message;
    const char* chain;
  };
  const Case cases[] = {
      {"build", true, "build_input_stream", "build_input_stream: device busy"},
      {"play", false, "stream.play", "stream.play: device busy"},
  };
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) {
    // The cases run on their own threads, as in the unsupported-format test; c refers into cases,
    // which stays alive until the get() loop below.
    runs.push_back(std::async(std::launch::async, [&c] {
      SCOPED_TRACE(c.name);
      FakeAudioHost host;
      FakeDeviceSpec spec = device("mic", InputConfig{1, 16000, SampleFormat::F32});
      (c.build_fails ? spec.build_error : spec.play_error) = "device busy";
      auto dev = host.add_device(spec);
      host.set_default(dev);
      auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
      ASSERT_TRUE(rec.has_value());
      auto result = stop(*rec);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.message);
      EXPECT_EQ(result.error().chain(), c.chain);
      // Whichever step failed, no stream is left open.
      EXPECT_FALSE(dev->stream_alive());
    }));
  }
  for (auto& r : runs) r.get();
}

TEST(AudioCapture, StreamErrorIsLoggedAndKeepsWhatArrived) {
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 16000, SampleFormat::F32}));
  host.set_default(dev);
  base::log::Capture logs;
  auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
  ASSERT_TRUE(rec.has_value());
  dev->push(FakeBlock::of<float>({0.5f}));
  dev->wait_delivered();
  dev->raise_error("device unplugged");
  dev->wait_delivered();
  dev->push(FakeBlock::of<float>({0.7f}));
  dev->wait_delivered();
  ASSERT_TRUE(stop(*rec).has_value());
  // The 0.7 block arrives after the error and is not kept, while the earlier 0.5 block is.
  EXPECT_EQ(samples_of(*rec), (std::vector<float>{0.5f}));
  bool logged = false;
  for (const auto& r : logs.records()) {
    // The error is expected as an Error-level record under the audio target, with the device's
    // message in its err field.
    if (r.level == base::log::Level::Error && r.target == "murmo_desktop_lib::audio") {
      logged = true;
      EXPECT_EQ(r.field("err"), "device unplugged");
    }
  }
  EXPECT_TRUE(logged);
}

TEST(AudioCapture, AStreamErrorTellsTheRecorderOnce) {
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 16000, SampleFormat::F32}));
  host.set_default(dev);
  std::mutex mutex;
  std::vector<std::string> lost;
  // The fourth argument is called when the stream is lost; the mutex guards lost, which the
  // callback fills from another thread.
  auto rec = start_capture_stream(host, std::nullopt, std::nullopt, [&](const Error& e) {
    std::lock_guard lock(mutex);
    lost.push_back(e.message());
  });
  ASSERT_TRUE(rec.has_value());
  dev->push(FakeBlock::of<float>({0.5f}));
  dev->wait_delivered();
  dev->raise_error("device unplugged");
  dev->wait_delivered();
  ASSERT_TRUE(stop(*rec).has_value());
  std::lock_guard lock(mutex);
  EXPECT_EQ(lost, std::vector<std::string>{"device unplugged"});
}

TEST(AudioCapture, DroppingAnUnstoppedRecordingClosesTheDevice) {
  FakeAudioHost host;
  auto dev = host.add_device(device("mic", InputConfig{1, 16000, SampleFormat::F32}));
  host.set_default(dev);
  {
    auto rec = start_capture_stream(host, std::nullopt, std::nullopt);
    ASSERT_TRUE(rec.has_value());
    // Waiting until the stream plays ensures there is a live stream to close when rec leaves scope
    // without stop().
    dev->wait_playing();
  }
  EXPECT_FALSE(dev->stream_alive());
}

TEST(AudioCapture, DeviceRecords) {
  struct Case {
    const char* label;
    std::optional<std::string> name;
    std::optional<InputConfig> config;
    std::string default_name;
    std::optional<InputDeviceInfo> expected;
  };
  // A device counts as default only when its name matches default_name byte for byte. An empty
  // name matches an empty default_name. An unreadable name or config gives no record.
  const Case cases[] = {
      {"default", "Mic A", InputConfig{2, 48000, SampleFormat::F32}, "Mic A", InputDeviceInfo{"Mic A", true, 48000, 2}},
      {"other", "Mic B", InputConfig{1, 44100, SampleFormat::F64}, "Mic A", InputDeviceInfo{"Mic B", false, 44100, 1}},
      {"case differs", "mic a", InputConfig{1, 16000, SampleFormat::I16}, "Mic A",
       InputDeviceInfo{"mic a", false, 16000, 1}},
      {"empty name, no default", "", InputConfig{1, 16000, SampleFormat::I16}, "", InputDeviceInfo{"", true, 16000, 1}},
      {"unreadable name", std::nullopt, InputConfig{1, 16000, SampleFormat::I16}, "", std::nullopt},
      {"unreadable config", "Mic C", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDeviceSpec spec;
    spec.name = c.name;
    spec.config = c.config;
    FakeAudioDevice dev(spec);
    EXPECT_EQ(input_device_info(dev, c.default_name), c.expected);
  }
  // Quotes inside a name are escaped in the JSON output.
  EXPECT_EQ(serialize_input_devices({InputDeviceInfo{"Mic \"A\"", true, 48000, 2}}),
            R"([{"name":"Mic \"A\"","is_default":true,"default_sample_rate":48000,"channels":2}])");
  EXPECT_EQ(serialize_input_devices({}), "[]");
}

}  // namespace
}  // namespace murmo::audio
