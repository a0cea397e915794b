// A scripted audio host for unit tests of the capture logic: devices with any
// name, configuration and format (or unreadable ones), streams that deliver
// blocks from a thread of their own, and failures on demand.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"

namespace murmo::testing {

// Raw samples of one block, in the stream's format.
struct FakeBlock {
  std::vector<std::byte> bytes;
  std::size_t samples = 0;

  template <class T>
  static FakeBlock of(const std::vector<T>& values) {
    FakeBlock b;
    b.bytes.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(b.bytes.data(), values.data(), b.bytes.size());
    b.samples = values.size();
    return b;
  }
};

struct FakeDeviceSpec {
  std::optional<std::string> name;              // nothing: the name cannot be read
  std::optional<platform::InputConfig> config;  // nothing: the configuration cannot be read
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::vector<FakeBlock> on_play;  // delivered as soon as the stream plays
};

class FakeAudioDevice : public platform::AudioDevice {
 public:
  explicit FakeAudioDevice(FakeDeviceSpec spec);
  ~FakeAudioDevice() override;

  Result<std::string> name() const override;
  Result<platform::InputConfig> default_input_config() const override;
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig& config,
                                                                    platform::SampleFormat format,
                                                                    platform::DataCallback on_data,
                                                                    platform::ErrorCallback on_error) override;

  // Queues a block for the playing stream (or for the next one to play).
  void push(FakeBlock block);
  // Makes the stream report an error; it delivers nothing afterwards.
  void raise_error(std::string message);
  // Waits until every queued block has gone through the data callback.
  void wait_delivered();
  // Waits until a stream plays.
  void wait_playing();

  int streams_built() const;
  bool stream_alive() const;
  std::optional<platform::StreamConfig> last_config() const;
  std::optional<platform::SampleFormat> last_format() const;
  // Name of the thread that built the last stream.
  std::string builder_thread_name() const;

 private:
  class Stream;
  friend class Stream;
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<FakeBlock> queue;
    std::optional<std::string> pending_error;
    bool in_callback = false;
    bool playing = false;
    bool alive = false;
    int built = 0;
    std::optional<platform::StreamConfig> config;
    std::optional<platform::SampleFormat> format;
    std::string builder_thread;
  };
  FakeDeviceSpec spec_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class FakeAudioHost : public platform::AudioHost {
 public:
  std::shared_ptr<FakeAudioDevice> add_device(FakeDeviceSpec spec);
  void set_default(std::shared_ptr<FakeAudioDevice> device);
  void fail_listing(bool fail);

  Result<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override;
  std::shared_ptr<platform::AudioDevice> default_input_device() override;

  int list_calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAudioDevice>> devices_;
  std::shared_ptr<FakeAudioDevice> default_;
  bool fail_listing_ = false;
  int list_calls_ = 0;
};

}  // namespace murmo::testing
