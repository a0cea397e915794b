// Microphone capture for one recording: picks the device, runs the capture
// thread "murmo-audio", primes the stream, stores samples as interleaved floats
// and publishes a live level about 30 times a second. `start_capture_stream`
// blocks (run it on the blocking pool); the rest may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/audio_host.h"

namespace murmo::audio {

using platform::LevelSender;

struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> data;
};

// The capture thread's handle. Joining yields success, the error that ended the
// thread, or nothing when it ended abnormally. Dropping an unjoined handle stops
// the capture and waits for the thread, so a microphone is never left open.
class CaptureThread {
 public:
  CaptureThread() = default;
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&& other) noexcept;
  ~CaptureThread();

  // Starts `body` on a thread named "murmo-audio"; the error is the system's text.
  static Result<CaptureThread> spawn(std::shared_ptr<std::atomic<bool>> stop_flag, std::function<Result<void>()> body);

  bool joinable() const { return thread_.joinable(); }
  std::optional<Result<void>> join();

 private:
  struct Outcome {
    std::optional<Result<void>> result;
  };
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
};

struct ActiveRecording {
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<SampleBuffer> samples;
  CaptureThread capture_thread;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Called once, on the library's thread, when the running stream fails (its
// device went away); no data follows.
using InputLostHandler = std::function<void(const Error&)>;

// Opens the preferred device by exact name (or the default one), primes it for
// at most 750 ms and returns the running capture. Errors: "no default input
// device available", "default input config", or the system's thread error.
Result<ActiveRecording> start_capture_stream(platform::AudioHost& host, const std::optional<std::string>& preferred,
                                             std::optional<LevelSender> levels, InputLostHandler on_lost = {});

struct InputDeviceInfo {
  std::string name;
  bool is_default = false;
  std::uint32_t default_sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const InputDeviceInfo&) const = default;
};

// Nothing when the device's name or default configuration cannot be read.
std::optional<InputDeviceInfo> input_device_info(const platform::AudioDevice& device, std::string_view default_name);

// JSON array of the records, keys in field order.
std::string serialize_input_devices(const std::vector<InputDeviceInfo>& devices);

// Samples per level window: channels × max(⌊rate / 30⌋, 32).
std::uint64_t level_window_length(std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace murmo::audio
