// The audio capture library as the capture module sees it: input devices, their
// names and default configurations, and input streams delivering blocks of
// samples to a callback. Implemented over PulseAudio (platform/linux) and by a
// scripted fake in tests. Hosts and devices may be used from any thread; a
// stream is built, played and dropped on one thread, its callbacks run on the
// library's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/broadcast.h"
#include "base/result.h"

namespace murmo::platform {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes per sample.
std::size_t sample_format_size(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// A stream is built with the channel count and rate; the buffer size is the library's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// One block as delivered: `samples` values of `format`, interleaved by channel,
// in native byte order. Only valid during the callback.
struct InputBlock {
  SampleFormat format;
  const void* data;
  std::size_t samples;
};

using DataCallback = std::function<void(const InputBlock&)>;
// Called on the library's thread with the library's error; no data follows.
using ErrorCallback = std::function<void(const Error&)>;

// A built input stream. Destroying it stops the capture; no callback runs after
// the destructor has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
  // Delivers blocks of `format` samples; the callbacks may run until the stream is dropped.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                  DataCallback on_data, ErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // In the library's order.
  virtual Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() = 0;
  // Null when the system has no default input device.
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
};

// The live input level, one value in [0, 1] per window of samples: each capture
// sends, the pages' level subscriptions read. Named here, below both the
// recorder that hands it to each capture and the commands that subscribe to it.
using LevelSender = base::BroadcastSender<float>;

}  // namespace murmo::platform
