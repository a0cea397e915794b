/*
 * Runs one microphone take. `start_capture_stream` chooses the device and spawns a `CaptureThread`
 * whose body, `run_capture_thread`, builds and plays the stream, then idles until the shared stop
 * flag is raised. Each data callback converts its block to floats, appends them to the shared
 * `SampleBuffer` under its mutex, counts the callback and sends an RMS level whenever a window
 * fills. The starter waits for the first callback, or at most 750 ms, then empties the buffer so
 * that priming audio is discarded. Stopping means raising the flag and joining the thread, which
 * releases the stream on the capture thread.
 */
#include "audio/capture.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace murmo::audio {

namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

constexpr auto kPrimeBudget = 750ms;
constexpr auto kPrimePoll = 5ms;
// After the stop flag is raised, the capture thread notices it within about one such sleep.
constexpr auto kStopPoll = 20ms;

// Truncates toward zero, so 7.9 ms reports as 7.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// State of one stream's data callback, kept across blocks.
struct LevelWindow {
  // Sum of squared samples since the last level was sent; it persists across blocks, so one window
  // can span several callbacks.
  double sum = 0.0;
  std::uint64_t count = 0;
  // Window size in interleaved samples, so every channel counts. With 0 channels this is 0, and
  // `count`, which is incremented before the compare, never matches it, so no level is ever sent.
  std::uint64_t length = 0;
  std::optional<LevelSender> sender;
};

struct CallbackShared {
  // Shared with `start_capture_stream`, which reads the counter and clears the buffer while
  // priming; the stream's data callback owns the whole struct through a `shared_ptr`.
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
  LevelWindow window;
};

inline float from_f32(float v) {
  return v;
}
inline float from_i16(std::int16_t v) {
  // 32767 maps to 1.0, while -32768 maps to about -1.00003, slightly past -1.
  return static_cast<float>(v) / 32767.0f;
}
inline float from_u16(std::uint16_t v) {
  return (static_cast<float>(v) + -32768.0f) * 0.000030517578125f;
}
inline float from_i32(std::int32_t v) {
  return static_cast<float>(v) * 0.0000000004656612873077393f;
}

// `block.samples` counts interleaved samples, not frames. Each value is read through `memcpy`, so
// nothing is assumed about the alignment of the raw bytes.
template <class T, float (*Convert)(T)>
void on_input(CallbackShared& s, const platform::InputBlock& block) {
  // Counted under the lock, so once priming sees a block it is also in the
  // buffer that priming empties.
  std::lock_guard lock(s.samples->mutex);
  s.callback_count->fetch_add(1, std::memory_order_acq_rel);
  auto& out = s.samples->data;
  // Grown by doubling: reserving just this block copied the whole take on
  // every callback, and a long take starved the stop of the stream's lock.
  if (out.capacity() - out.size() < block.samples)
    out.reserve(std::max(out.size() + block.samples, 2 * out.capacity()));
  const auto* in = static_cast<const unsigned char*>(block.data);
  LevelWindow& w = s.window;
  for (std::size_t i = 0; i < block.samples; ++i) {
    T raw;
    std::memcpy(&raw, in + i * sizeof(T), sizeof(T));
    float f = Convert(raw);
    out.push_back(f);
    double d = static_cast<double>(f);
    w.sum += d * d;
    ++w.count;
    // Worked example at 48 kHz stereo: the window is 2 × 1600 = 3200 samples, so about 30 levels a
    // second are sent.
    if (w.count == w.length) {
      if (w.sender) {
        // Capped at 1.0 because inputs just past ±1 (for example i16 -32768, or out-of-range
        // floats) can push the RMS above it.
        double rms = std::sqrt(w.sum / static_cast<double>(w.count));
        (void)w.sender->send(static_cast<float>(std::min(rms, 1.0)));
      }
      // The sum and count are reset even when no sender exists, so the window keeps its
      // boundaries.
      w.sum = 0.0;
      w.count = 0;
    }
  }
}

void on_input_f32(CallbackShared& s, const platform::InputBlock& b) {
  on_input<float, from_f32>(s, b);
}
void on_input_i16(CallbackShared& s, const platform::InputBlock& b) {
  on_input<std::int16_t, from_i16>(s, b);
}
void on_input_u16(CallbackShared& s, const platform::InputBlock& b) {
  on_input<std::uint16_t, from_u16>(s, b);
}
void on_input_i32(CallbackShared& s, const platform::InputBlock& b) {
  on_input<std::int32_t, from_i32>(s, b);
}

using InputFn = void (*)(CallbackShared&, const platform::InputBlock&);

// Any other format yields nothing, and `run_capture_thread` then fails with "unsupported sample
// format" before a stream is built.
std::optional<InputFn> input_fn_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return on_input_f32;
    case SampleFormat::I16:
      return on_input_i16;
    case SampleFormat::U16:
      return on_input_u16;
    case SampleFormat::I32:
      return on_input_i32;
    default:
      return std::nullopt;
  }
}

// Runs on the capture thread. It returns an error if setup fails; otherwise it returns success
// only after the stop flag is raised.
Result<void> run_capture_thread(std::shared_ptr<platform::AudioDevice> device, platform::InputConfig config,
                                std::shared_ptr<SampleBuffer> samples,
                                std::shared_ptr<std::atomic<std::uint64_t>> callback_count,
                                std::shared_ptr<std::atomic<bool>> stop_flag, std::optional<LevelSender> levels,
                                InputLostHandler on_lost) {
  auto shared = std::make_shared<CallbackShared>();
  shared->samples = std::move(samples);
  shared->callback_count = std::move(callback_count);
  shared->window.length = level_window_length(config.sample_rate, config.channels);
  shared->window.sender = std::move(levels);

  auto fn = input_fn_for(config.format);
  if (!fn) return fail(fmt::format("unsupported sample format: {}", platform::sample_format_name(config.format)));

  auto stream = device->build_input_stream(
      platform::StreamConfig{config.channels, config.sample_rate}, config.format,
      [shared, f = *fn](const platform::InputBlock& block) { f(*shared, block); },
      [on_lost = std::move(on_lost), told = std::make_shared<std::atomic<bool>>(false)](const Error& e) {
        // Every error is logged, but the `told` flag lets `on_lost` run at most once, however
        // often the library reports an error.
        base::log::error(base::log::target::kAudio, "audio input stream error", {base::log::display("err", e.chain())});
        // No more data comes; the recorder ends the take instead of running on in silence.
        if (on_lost && !told->exchange(true)) on_lost(e);
      });
  if (!stream) return fail("build_input_stream", stream.error());
  // Dropping the local reference leaves the stream's callbacks as the only owners of the buffer
  // state.
  shared.reset();  // the stream's callbacks hold what they need

  if (auto played = (*stream)->play(); !played) {
    // The stream is dropped before the error is returned, so a stream that fails to play is not
    // kept open.
    stream->reset();
    return fail("stream.play", played.error());
  }
  while (!stop_flag->load(std::memory_order_acquire)) std::this_thread::sleep_for(kStopPoll);
  // The stream is released before this thread's device handle, and both are released before the
  // thread's result is stored.
  stream->reset();
  device.reset();
  return {};
}

}  // namespace

// Joins any thread this handle still owns, discarding its outcome, because assigning over a
// joinable `std::thread` calls `std::terminate`. The stop flag is not raised first, so this waits
// until that thread stops by other means.
CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) (void)join();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
    stop_flag_ = std::move(other.stop_flag_);
  }
  return *this;
}

CaptureThread::~CaptureThread() {
  if (thread_.joinable()) {
    // A default-constructed handle has no flag; the thread is joined regardless.
    if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
    thread_.join();
  }
}

Result<CaptureThread> CaptureThread::spawn(std::shared_ptr<std::atomic<bool>> stop_flag,
                                           std::function<Result<void>()> body) {
  CaptureThread t;
  // The outcome is shared with the thread so that its result outlives the lambda and can be read
  // after joining.
  t.outcome_ = std::make_shared<Outcome>();
  t.stop_flag_ = std::move(stop_flag);
  try {
    t.thread_ = std::thread([outcome = t.outcome_, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), "murmo-audio");
      try {
        // If `body` throws, `result` stays empty, and `join` then returns nothing, the same as for
        // a handle with no thread.
        outcome->result = body();
      } catch (...) {
        // An escaped exception is the abnormal end; joining reports no result.
      }
    });
  } catch (const std::system_error& e) {
    // Thread creation reports failure as `std::system_error`; only its message text is kept.
    return fail(e.code().message());
  }
  return t;
}

std::optional<Result<void>> CaptureThread::join() {
  // A second join, or a join on a default handle, gives nothing.
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return std::move(outcome_->result);
}

std::uint64_t level_window_length(std::uint32_t sample_rate, std::uint16_t channels) {
  // Worked examples: 48000 Hz stereo gives 2 × 1600 = 3200 samples; 44100 Hz mono gives 1470; any
  // rate below 960 falls back to the floor of 32 per channel.
  return static_cast<std::uint64_t>(channels) * std::max<std::uint64_t>(sample_rate / 30, 32);
}

Result<ActiveRecording> start_capture_stream(platform::AudioHost& host, const std::optional<std::string>& preferred,
                                             std::optional<LevelSender> levels, InputLostHandler on_lost) {
  std::shared_ptr<platform::AudioDevice> device;
  if (preferred) {
    // If the device list cannot be read, or a device's name cannot, that case counts as not found,
    // and the code falls back to the default device with a warning.
    if (auto list = host.input_devices()) {
      for (auto& d : *list) {
        auto name = d->name();
        if (name && *name == *preferred) {
          device = d;
          break;
        }
      }
    }
    if (!device) {
      base::log::warn(base::log::target::kAudio, "preferred input device not found, falling back to default",
                      {base::log::str("requested", *preferred)});
    }
  }
  if (!device) device = host.default_input_device();
  if (!device) return fail("no default input device available");

  auto config = device->default_input_config();
  if (!config) return fail("default input config", config.error());

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto samples = std::make_shared<SampleBuffer>();
  // Reserves ten seconds of interleaved samples up front; for example, 48 kHz stereo reserves
  // 960,000 floats.
  samples->data.reserve(static_cast<std::size_t>(config->sample_rate) * config->channels * 10);
  auto callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);

  auto thread =
      CaptureThread::spawn(stop_flag, [device = std::move(device), cfg = *config, samples, callback_count, stop_flag,
                                       levels = std::move(levels), on_lost = std::move(on_lost)]() mutable {
        return run_capture_thread(std::move(device), cfg, std::move(samples), std::move(callback_count),
                                  std::move(stop_flag), std::move(levels), std::move(on_lost));
      });
  // If the thread cannot start, the stream was never built, so no device is opened.
  if (!thread) return std::unexpected(thread.error());

  const auto wait_began = std::chrono::steady_clock::now();
  for (;;) {
    // The loop ends at the first data callback or once 750 ms have passed, whichever comes first.
    if (callback_count->load(std::memory_order_acquire) != 0) break;
    auto elapsed = std::chrono::steady_clock::now() - wait_began;
    if (elapsed >= kPrimeBudget) {
      base::log::warn(base::log::target::kAudio, "audio stream did not prime within budget — starting anyway",
                      {base::log::num("elapsed_ms", whole_ms(elapsed))});
      break;
    }
    std::this_thread::sleep_for(kPrimePoll);
  }
  {
    std::lock_guard lock(samples->mutex);
    // Runs even when priming timed out. Because callbacks count under this same mutex, every block
    // seen before this point is discarded, and only later blocks are kept.
    samples->data.clear();
  }
  base::log::info(base::log::target::kAudio, "audio stream primed",
                  {base::log::num("prime_ms", whole_ms(std::chrono::steady_clock::now() - wait_began))});

  ActiveRecording rec;
  // Stamped after priming, so the take's duration excludes the wait.
  rec.started = std::chrono::steady_clock::now();
  rec.stop_flag = std::move(stop_flag);
  rec.samples = std::move(samples);
  rec.capture_thread = std::move(*thread);
  // The rate and channel count of the config the stream was built with; the conversion for upload
  // needs both to interpret the buffer.
  rec.sample_rate = config->sample_rate;
  rec.channels = config->channels;
  return rec;
}

std::optional<InputDeviceInfo> input_device_info(const platform::AudioDevice& device, std::string_view default_name) {
  auto name = device.name();
  if (!name) return std::nullopt;
  auto config = device.default_input_config();
  if (!config) return std::nullopt;
  InputDeviceInfo info;
  // Default status is decided by comparing names, so any device sharing the default's name is also
  // flagged as default.
  info.is_default = *name == default_name;
  info.name = std::move(*name);
  info.default_sample_rate = config->sample_rate;
  info.channels = config->channels;
  return info;
}

std::string serialize_input_devices(const std::vector<InputDeviceInfo>& devices) {
  std::string out = "[";
  for (const auto& d : devices) {
    // A comma goes before every record except the first; the first is recognised because `out`
    // still holds only "[". No devices gives "[]".
    if (out.size() > 1) out += ',';
    base::json::ObjectWriter w(out);
    w.field("name", d.name)
        .field("is_default", d.is_default)
        .field("default_sample_rate", d.default_sample_rate)
        .field("channels", d.channels);
    w.close();
  }
  out += ']';
  return out;
}

}  // namespace murmo::audio
