/*
 * Keeps one process-wide main-thread checker and builds the main-thread executor on it, posting
 * jobs through main_queue() and asking on_main_thread() about the caller.
 */
#include "platform/linux/gtk_main_thread.h"

#include <functional>
#include <utility>

#include "platform/linux/gtk_main_queue.h"

namespace murmo::platform::gtk {
namespace {

base::ThreadChecker& main_thread() {
  static base::ThreadChecker checker;
  return checker;
}

}  // namespace

void bind_main_thread() {
  // Detaching and checking at once binds the checker to the calling thread.
  main_thread().detach();
  (void)main_thread().called_on_valid_thread();
}

bool on_main_thread() {
  return main_thread().called_on_valid_thread();
}

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue;
  return *queue;
}

const base::SerialExecutor& main_thread_executor() {
  static const base::SerialExecutor executor(
      [](std::function<void()> job) { return main_queue().post(std::move(job)); }, [] { return on_main_thread(); });
  return executor;
}

}  // namespace murmo::platform::gtk
