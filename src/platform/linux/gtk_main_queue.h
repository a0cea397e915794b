// The main loop's task queue: any thread posts, the default GLib main context
// runs the tasks in posting order. Any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace murmo::platform::gtk {

class MainQueue {
 public:
  void post(std::function<void()> task);
  // After the loop ended tasks are kept but never run: a waiting caller waits
  // until the process ends instead of seeing a broken promise.
  void stop();
  bool stopped() const;

 private:
  static int drain(void* self);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool stopped_ = false;
};

}  // namespace murmo::platform::gtk
