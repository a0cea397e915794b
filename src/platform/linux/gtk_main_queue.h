// The main loop's task queue: any thread posts, the default GLib main context
// runs the tasks in posting order. Any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace murmo::platform::gtk {

class MainQueue {
 public:
  // False once the loop has ended: the task is dropped unrun at once, so a
  // caller waiting for its result is answered instead of waiting for ever.
  bool post(std::function<void()> task);
  // Called when the loop has ended: the tasks still queued are dropped unrun
  // (outside the lock; their waiters are answered) and later posts are refused.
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
