// Against the PulseAudio daemon of scripts/test-env: its default source is the
// monitor of the null sink "mic_feed", fed with speech. Tests that need a known
// signal add a sink of their own fed with a tone, and a real (non-monitor)
// source on top of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/capture.h"
#include "audio/convert.h"
#include "audio/mp3.h"
#include "base/log.h"
#include "platform/linux/pulse_host.h"
#include "support/command_output.h"
#include "support/eventually.h"

namespace murmo::platform {
namespace {

using namespace std::chrono_literals;

// The command's output without trailing blanks.
std::string run(const std::string& cmd) {
  return testing::trimmed(testing::command_output(cmd));
}

// A loaded server module, unloaded again at the end of the test.
class Module {
 public:
  explicit Module(const std::string& args) : index_(run("pactl load-module " + args + " 2>&1")) {}
  ~Module() { unload(); }
  bool loaded() const { return !index_.empty() && std::all_of(index_.begin(), index_.end(), ::isdigit); }
  const std::string& index() const { return index_; }
  void unload() {
    if (loaded()) run("pactl unload-module " + index_);
    index_.clear();
  }

 private:
  std::string index_;
};

// A null sink of the given sample format fed continuously with a sine by
// pacat, and a source reading its monitor (in the sink's format).
class ToneMic {
 public:
  static constexpr const char* kName = "Murmo_Tone_Mic";
  ToneMic(double freq, double amplitude, const std::string& format = "float32le", const std::string& name = kName)
      : feed_("murmo_feed_" + tag(name)),
        sink_("module-null-sink sink_name=" + feed_ + " format=" + format +
              " rate=48000 channels=1 sink_properties=device.description=Feed_" + tag(name)),
        source_("module-remap-source master=" + feed_ + ".monitor source_name=mic_" + tag(name) +
                " source_properties=device.description=" + name) {
    std::signal(SIGPIPE, SIG_IGN);
    pipe_ = popen(("pacat --playback --latency-msec=100 --device=" + feed_ +
                   " --format=s16le --rate=48000 --channels=1 >/dev/null 2>&1")
                      .c_str(),
                  "w");
    if (pipe_ == nullptr) return;
    writer_ = std::thread([this, freq, amplitude] {
      std::vector<std::int16_t> chunk(960);
      std::uint64_t n = 0;
      while (!stop_) {
        for (auto& s : chunk) {
          s = static_cast<std::int16_t>(32767 * amplitude *
                                        std::sin(2 * std::numbers::pi * freq * static_cast<double>(n++) / 48000));
        }
        if (fwrite(chunk.data(), sizeof chunk[0], chunk.size(), pipe_) != chunk.size()) break;
      }
    });
  }
  ~ToneMic() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (pipe_ != nullptr) pclose(pipe_);
  }
  bool ready() const { return sink_.loaded() && source_.loaded() && pipe_ != nullptr; }
  Module& source_module() { return source_; }

 private:
  // A server-side name made of the description.
  static std::string tag(std::string name) {
    for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return name;
  }
  std::string feed_;
  Module sink_, source_;
  FILE* pipe_ = nullptr;
  std::atomic<bool> stop_ = false;
  std::thread writer_;
};

// Waits for the capture to hold `n` samples. The deadline only keeps a broken
// server from hanging the run; a fresh null sink may deliver its first data ~2 s late.
bool wait_for_samples(audio::ActiveRecording& rec, std::size_t n) {
  return testing::eventually(
      [&] {
        std::lock_guard lock(rec.samples->mutex);
        return rec.samples->data.size() >= n;
      },
      30s);
}

std::vector<float> stop(audio::ActiveRecording& rec) {
  rec.stop_flag->store(true);
  auto joined = rec.capture_thread.join();
  EXPECT_TRUE(joined.has_value());
  if (joined) {
    EXPECT_TRUE(joined->has_value()) << joined->error().chain();
  }
  std::lock_guard lock(rec.samples->mutex);
  return std::move(rec.samples->data);
}

std::vector<float> drain(base::BroadcastReceiver<float>& rx) {
  std::vector<float> out;
  while (auto v = rx.try_recv()) out.push_back(*v);
  return out;
}

std::vector<audio::InputDeviceInfo> list(AudioHost& host) {
  auto def = host.default_input_device();
  std::string default_name = def ? def->name().value_or("") : "";
  std::vector<audio::InputDeviceInfo> out;
  auto devices = host.input_devices();
  EXPECT_TRUE(devices.has_value());
  if (!devices) return out;
  for (auto& d : *devices) {
    if (auto info = audio::input_device_info(*d, default_name)) out.push_back(*info);
  }
  return out;
}

const audio::InputDeviceInfo* find(const std::vector<audio::InputDeviceInfo>& v, const std::string& name) {
  for (const auto& d : v) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

class PulseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the PulseAudio daemon of scripts/test-env";
  }
};

TEST_F(PulseHostTest, ListsRealSourcesAndTheDefaultMonitorByDescription) {
  ToneMic tone(1000, 0.5);
  ASSERT_TRUE(tone.ready());
  // 24-bit sources, common on USB and HDA hardware: the server converts them.
  ToneMic s24(1000, 0.5, "s24le", "Murmo_S24_Mic");
  ToneMic s24_32(1000, 0.5, "s24-32le", "Murmo_S24_32_Mic");
  ASSERT_TRUE(s24.ready());
  ASSERT_TRUE(s24_32.ready());

  auto host = make_pulse_audio_host();
  auto def = host->default_input_device();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->name().value_or(""), "Monitor of Test_Mic_Feed");

  auto devices = list(*host);
  const auto* d = find(devices, "Monitor of Test_Mic_Feed");
  ASSERT_NE(d, nullptr) << "the default source is listed although it is a monitor";
  EXPECT_TRUE(d->is_default);
  EXPECT_EQ(find(devices, "Monitor of Test_Speakers"), nullptr);
  EXPECT_EQ(find(devices, "Monitor of Feed_murmo_tone_mic"), nullptr);
  for (const char* name : {ToneMic::kName, "Murmo_S24_Mic", "Murmo_S24_32_Mic"}) {
    SCOPED_TRACE(name);
    const auto* t = find(devices, name);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->is_default);
    EXPECT_EQ(t->default_sample_rate, 48000u);
    EXPECT_EQ(t->channels, 1);
  }
  EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](const auto& x) { return x.is_default; }), 1);

  // The formats with a counterpart keep it; the 24-bit ones are read as floats.
  struct Case {
    const char* name;
    SampleFormat format;
  };
  const Case cases[] = {{"Monitor of Test_Mic_Feed", SampleFormat::I16},
                        {ToneMic::kName, SampleFormat::F32},
                        {"Murmo_S24_Mic", SampleFormat::F32},
                        {"Murmo_S24_32_Mic", SampleFormat::F32}};
  auto all = host->input_devices();
  ASSERT_TRUE(all.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    for (auto& dev : *all) {
      if (dev->name().value_or("") != c.name) continue;
      seen = true;
      auto cfg = dev->default_input_config();
      ASSERT_TRUE(cfg.has_value()) << cfg.error().chain();
      EXPECT_EQ(cfg->format, c.format);
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(PulseHostTest, CapturesAboutASecondOfTheDefaultSource) {
  auto host = make_pulse_audio_host();
  auto cfg = host->default_input_device()->default_input_config();
  ASSERT_TRUE(cfg.has_value());
  auto [levels, rx] = base::broadcast<float>(128);
  base::log::Capture logs;
  auto rec = audio::start_capture_stream(*host, std::nullopt, levels);
  ASSERT_TRUE(rec.has_value()) << rec.error().chain();
  EXPECT_TRUE(logs.contains("audio stream primed"));
  EXPECT_EQ(rec->sample_rate, cfg->sample_rate);
  EXPECT_EQ(rec->channels, cfg->channels);
  const std::size_t one_second = std::size_t{rec->sample_rate} * rec->channels;
  ASSERT_TRUE(wait_for_samples(*rec, one_second));
  auto samples = stop(*rec);
  EXPECT_GE(samples.size(), one_second);
  EXPECT_EQ(samples.size() % rec->channels, 0u);
  // Converted to floats: I16 may reach just below -1, nothing beyond that.
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.01f) << "the speech feed should be audible";
  EXPECT_LE(peak, 1.0000306f);
  auto got = drain(rx);
  EXPECT_GE(got.size(), 25u);
  for (float v : got) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

double amplitude_at(const std::vector<std::int16_t>& x, double freq, std::size_t from, std::size_t to) {
  double w = 2 * std::numbers::pi * freq / 16000, coeff = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    double s = x[i] / 32767.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0)) / static_cast<double>(to - from);
}

// The median of the amplitudes over 50 ms windows of [from, to): one block
// that a loaded machine dropped or delayed does not decide it.
double median_amplitude_at(const std::vector<std::int16_t>& x, double freq, std::size_t from, std::size_t to) {
  std::vector<double> windows;
  for (std::size_t i = from; i + 800 <= to; i += 800) windows.push_back(amplitude_at(x, freq, i, i + 800));
  std::sort(windows.begin(), windows.end());
  return windows.empty() ? 0.0 : windows[windows.size() / 2];
}

TEST_F(PulseHostTest, ToneFromANamedMicrophoneSurvivesCaptureConversionAndEncoding) {
  // The sink's format is the source's native one: float, and the 24-bit
  // formats that only record through the server's conversion.
  for (const char* format : {"float32le", "s24le", "s24-32le"}) {
    SCOPED_TRACE(format);
    ToneMic tone(1000, 0.5, format);
    ASSERT_TRUE(tone.ready());
    auto host = make_pulse_audio_host();
    auto [levels, rx] = base::broadcast<float>(128);
    base::log::Capture logs;
    auto rec = audio::start_capture_stream(*host, std::string(ToneMic::kName), levels);
    ASSERT_TRUE(rec.has_value()) << rec.error().chain();
    EXPECT_FALSE(logs.contains("preferred input device not found"));
    ASSERT_EQ(rec->sample_rate, 48000u);
    ASSERT_EQ(rec->channels, 1);
    ASSERT_TRUE(wait_for_samples(*rec, 144000));  // 3 s: the last second is well past any start-up gap
    auto samples = stop(*rec);
    auto got = drain(rx);

    // Levels of a steady sine of amplitude 0.5 (16-bit source): 0.5 / sqrt(2).
    ASSERT_GE(got.size(), 30u);
    std::vector<float> tail(got.end() - 10, got.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_NEAR(tail[5], 0.5 / std::sqrt(2.0), 0.02);

    auto pcm = audio::convert_for_upload(std::move(samples), 48000, 1);
    ASSERT_TRUE(pcm.has_value());
    ASSERT_GE(pcm->size(), 20000u);
    // Judge the last second, after whatever silence the sink started with.
    const std::size_t to = pcm->size() - 2000, from = to - 16000;
    EXPECT_NEAR(20 * std::log10(median_amplitude_at(*pcm, 1000, from, to) / 0.5), 0.0, 0.5);
    EXPECT_LT(median_amplitude_at(*pcm, 2000, from, to), 0.005);
    EXPECT_LT(median_amplitude_at(*pcm, 600, from, to), 0.005);

    auto segs = audio::encode_mp3_segments(std::move(*pcm));
    ASSERT_TRUE(segs.has_value());
    ASSERT_EQ(segs->size(), 1u);
    auto path = std::filesystem::temp_directory_path() / ("murmo-pulse-tone-" + std::to_string(getpid()) + ".mp3");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>((*segs)[0].data()), static_cast<std::streamsize>((*segs)[0].size()));
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=sample_rate,channels,bit_rate -of default=nw=1 '" +
                  path.string() + "'"),
              "sample_rate=16000\nchannels=1\nbit_rate=64000");
    std::filesystem::remove(path);
  }
}

TEST_F(PulseHostTest, RemovedSourceEndsTheStreamWithALoggedError) {
  ToneMic tone(440, 0.3);
  ASSERT_TRUE(tone.ready());
  auto host = make_pulse_audio_host();
  base::log::Capture logs;
  auto rec = audio::start_capture_stream(*host, std::string(ToneMic::kName), std::nullopt);
  ASSERT_TRUE(rec.has_value()) << rec.error().chain();
  ASSERT_TRUE(wait_for_samples(*rec, 4800));
  tone.source_module().unload();
  EXPECT_TRUE(testing::eventually(
      [&] {
        for (const auto& r : logs.records()) {
          if (r.level == base::log::Level::Error && r.target == "murmo_desktop_lib::audio" && r.field("err"))
            return true;
        }
        return false;
      },
      30s));
  auto samples = stop(*rec);  // the thread still ends with success
  EXPECT_GE(samples.size(), 4800u);
}

}  // namespace
}  // namespace murmo::platform
