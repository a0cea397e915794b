/*
 * Simulates audio capture for tests. Each FakeAudioDevice holds a Shared block of state under one
 * mutex and condition variable, and every Stream it builds keeps a pointer to it. Tests push
 * blocks or raise errors into the shared queue, and the stream's own thread, started by play,
 * hands them to the data or error callback. wait_delivered and wait_playing sleep on the same
 * condition variable until that thread has caught up. FakeAudioHost lists its devices under a lock
 * of its own and counts each listing.
 */
#include "support/fake_audio_host.h"

#include <pthread.h>

#include <iterator>

namespace murmo::testing {

class FakeAudioDevice::Stream : public platform::InputStream {
 public:
  Stream(std::shared_ptr<Shared> shared, std::vector<FakeBlock> on_play, std::optional<std::string> play_error,
         platform::SampleFormat format, platform::DataCallback on_data, platform::ErrorCallback on_error)
      : shared_(std::move(shared)),
        on_play_(std::move(on_play)),
        play_error_(std::move(play_error)),
        format_(format),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // stop_ is set and every waiter woken under the lock. The thread is joined only after the lock
  // is released, because run needs the lock to see stop_ and return. Clearing alive also lets a
  // blocked wait_delivered return.
  ~Stream() override {
    {
      std::lock_guard lock(shared_->mutex);
      stop_ = true;
      shared_->alive = false;
      shared_->playing = false;
      shared_->cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  // A play_error returns before anything is queued or any thread starts. Otherwise the on_play
  // blocks go in front of anything already pushed, so they are delivered first.
  Result<void> play() override {
    if (play_error_) return fail(*play_error_);
    std::lock_guard lock(shared_->mutex);
    shared_->queue.insert(shared_->queue.begin(), std::make_move_iterator(on_play_.begin()),
                          std::make_move_iterator(on_play_.end()));
    on_play_.clear();
    shared_->playing = true;
    shared_->cv.notify_all();
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // Each callback runs with the lock released, so it may call push or raise_error without
  // deadlock. in_callback covers that gap, so wait_delivered does not return while a block is
  // still being handled.
  void run() {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      shared_->cv.wait(lock, [&] { return stop_ || !shared_->queue.empty() || shared_->pending_error; });
      if (stop_) return;
      // An error empties the queue and is reported once. From then on failed_ makes the thread
      // drop every block pushed, so nothing more reaches on_data.
      if (shared_->pending_error) {
        Error e(*shared_->pending_error);
        shared_->pending_error.reset();
        shared_->queue.clear();
        shared_->cv.notify_all();
        lock.unlock();
        on_error_(e);
        lock.lock();
        failed_ = true;
        continue;
      }
      if (failed_) {
        shared_->queue.clear();
        shared_->cv.notify_all();
        continue;
      }
      // The block is moved into a local first, so its bytes stay valid during the callback after
      // the lock is released.
      FakeBlock block = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      shared_->in_callback = true;
      lock.unlock();
      on_data_(platform::InputBlock{format_, block.bytes.data(), block.samples});
      lock.lock();
      shared_->in_callback = false;
      shared_->cv.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::vector<FakeBlock> on_play_;
  std::optional<std::string> play_error_;
  platform::SampleFormat format_;
  platform::DataCallback on_data_;
  platform::ErrorCallback on_error_;
  std::thread thread_;
  bool stop_ = false;
  bool failed_ = false;
};

FakeAudioDevice::FakeAudioDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
FakeAudioDevice::~FakeAudioDevice() = default;

Result<std::string> FakeAudioDevice::name() const {
  if (!spec_.name) return fail("device name unavailable");
  return *spec_.name;
}

Result<platform::InputConfig> FakeAudioDevice::default_input_config() const {
  if (!spec_.config) return fail("device configuration unavailable");
  return *spec_.config;
}

Result<std::unique_ptr<platform::InputStream>> FakeAudioDevice::build_input_stream(const platform::StreamConfig& config,
                                                                                   platform::SampleFormat format,
                                                                                   platform::DataCallback on_data,
                                                                                   platform::ErrorCallback on_error) {
  // The config, format, count and thread name are recorded before build_error is checked, so a
  // failed build is counted too. alive is set only on success.
  std::lock_guard lock(shared_->mutex);
  ++shared_->built;
  shared_->config = config;
  shared_->format = format;
  // The buffer is zeroed first, so it holds a terminated string even if the call fails.
  char thread_name[32] = {};
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  shared_->builder_thread = thread_name;
  if (spec_.build_error) return fail(*spec_.build_error);
  shared_->alive = true;
  // Each stream gets its own copy of spec_.on_play, so every stream built from this device starts
  // with the same blocks.
  return std::unique_ptr<platform::InputStream>(
      new Stream(shared_, spec_.on_play, spec_.play_error, format, std::move(on_data), std::move(on_error)));
}

void FakeAudioDevice::push(FakeBlock block) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue.push_back(std::move(block));
  shared_->cv.notify_all();
}

void FakeAudioDevice::raise_error(std::string message) {
  std::lock_guard lock(shared_->mutex);
  shared_->pending_error = std::move(message);
  shared_->cv.notify_all();
}

void FakeAudioDevice::wait_delivered() {
  std::unique_lock lock(shared_->mutex);
  // Also returns when no stream is alive, so the wait ends once the stream is destroyed, or at
  // once if none was built.
  shared_->cv.wait(lock, [&] {
    return (shared_->queue.empty() && !shared_->in_callback && !shared_->pending_error) || !shared_->alive;
  });
}

void FakeAudioDevice::wait_playing() {
  std::unique_lock lock(shared_->mutex);
  // Has no time limit; it blocks until a stream's play has run.
  shared_->cv.wait(lock, [&] { return shared_->playing; });
}

int FakeAudioDevice::streams_built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

bool FakeAudioDevice::stream_alive() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

std::optional<platform::StreamConfig> FakeAudioDevice::last_config() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->config;
}

std::optional<platform::SampleFormat> FakeAudioDevice::last_format() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->format;
}

std::string FakeAudioDevice::builder_thread_name() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->builder_thread;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_device(FakeDeviceSpec spec) {
  auto device = std::make_shared<FakeAudioDevice>(std::move(spec));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

void FakeAudioHost::set_default(std::shared_ptr<FakeAudioDevice> device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
}

void FakeAudioHost::fail_listing(bool fail) {
  std::lock_guard lock(mutex_);
  fail_listing_ = fail;
}

Result<std::vector<std::shared_ptr<platform::AudioDevice>>> FakeAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  ++list_calls_;
  if (fail_listing_) return fail("device list unavailable");
  // Returns a copy of the list as base-class pointers. list_calls_ also counts listings that
  // failed.
  return std::vector<std::shared_ptr<platform::AudioDevice>>(devices_.begin(), devices_.end());
}

std::shared_ptr<platform::AudioDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  // Null until set_default is called.
  return default_;
}

int FakeAudioHost::list_calls() const {
  std::lock_guard lock(mutex_);
  return list_calls_;
}

}  // namespace murmo::testing
