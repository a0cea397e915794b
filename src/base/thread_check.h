// Dev-build checks that state kept for one thread is only touched there: a failed
// check names the function and aborts; release builds drop them. Any thread.
#pragma once

#include <atomic>
#include <thread>

namespace murmo::base {

// Says on standard error which function ran on the wrong thread, then aborts.
[[noreturn]] void thread_check_failed(const char* function, const char* file, int line, const char* condition);

// Bound to one thread: the one that constructs it, or after `detach()` the
// next one that asks. A checker moved into another starts detached there, so
// an object made on one thread and moved to the one that owns it binds there.
class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}
  ThreadChecker(ThreadChecker&&) noexcept : owner_(std::thread::id()) {}
  ThreadChecker& operator=(ThreadChecker&&) noexcept {
    detach();
    return *this;
  }

  bool called_on_valid_thread() const {
    std::thread::id none;
    const std::thread::id self = std::this_thread::get_id();
    // The first caller after detach() becomes the owner.
    if (owner_.compare_exchange_strong(none, self)) return true;
    return none == self;
  }
  void detach() { owner_.store(std::thread::id()); }

 private:
  mutable std::atomic<std::thread::id> owner_;
};

}  // namespace murmo::base

#ifdef NDEBUG
// Not evaluated; named only so that what a check reads counts as used.
#define MURMO_DCHECK_ON_THREAD(condition) static_cast<void>(sizeof(!(condition)))
#else
#define MURMO_DCHECK_ON_THREAD(condition)                                                                      \
  do {                                                                                                         \
    if (!(condition)) ::murmo::base::thread_check_failed(__PRETTY_FUNCTION__, __FILE__, __LINE__, #condition); \
  } while (false)
#endif
