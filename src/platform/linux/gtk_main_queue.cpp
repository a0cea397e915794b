/*
 * Runs tasks from any thread on the default GLib main context. post() appends a task under the
 * mutex and adds one idle source to drain() only when no wake is pending, so a burst of posts
 * costs one wake-up. drain() swaps the whole deque out under the lock and runs it outside. stop()
 * marks the queue stopped, so later posts and any pending drain do nothing.
 */
#include "platform/linux/gtk_main_queue.h"

#include <glib.h>

namespace murmo::platform::gtk {

bool MainQueue::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return false;  // `task` goes with this frame, outside the lock
  }
  tasks_.push_back(std::move(task));
  if (!wake_pending_) {
    wake_pending_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
  return true;
}

void MainQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // The swapped-out tasks are destroyed when this function returns, after the lock is released.
    dropped.swap(tasks_);
  }
}

bool MainQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queue->mutex_);
    if (queue->stopped_) return G_SOURCE_REMOVE;
    tasks.swap(queue->tasks_);
    queue->wake_pending_ = false;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

}  // namespace murmo::platform::gtk
