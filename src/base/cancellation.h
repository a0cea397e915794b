// Cancellation tokens: cancelled once from any thread, waited on with a
// deadline, and telling registered callbacks (an HTTP transfer aborts at once).
// The deadline helpers every waiting primitive of the runtime shares. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace murmo::base {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

class CancellationToken;
struct CancelState;

// Keeps a callback registered on a token; unregisters it when destroyed. If the
// callback is running on another thread at that moment, the destructor waits for
// it, so a callback may safely use objects that live as long as the registration.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  void reset();

 private:
  friend class CancellationToken;
  CancelRegistration(std::shared_ptr<CancelState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  std::shared_ptr<CancelState> state_;
  std::uint64_t id_ = 0;
};

// A token that can be cancelled once, from any thread. Copies share the state.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token that is cancelled when this one is (and may be cancelled alone).
  CancellationToken child_token() const;

  // Block until cancelled.
  void wait() const;
  // True when cancelled before the deadline.
  bool wait_until(Deadline deadline) const;
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    return wait_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
  }

  // Runs `callback` once when the token is cancelled, on the cancelling thread;
  // at once on this thread when it is cancelled already. Keep the callback short.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

 private:
  explicit CancellationToken(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<CancelState> state_;
};

// Sleeps for `d` unless the token fires first. True when the whole time passed.
template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, const CancellationToken& cancel) {
  return !cancel.wait_for(d);
}

namespace detail {
// Wakes everyone waiting on `state` when `cancel` fires; nothing without a token.
template <class State>
CancelRegistration wake_on_cancel(const CancellationToken* cancel, const std::shared_ptr<State>& state) {
  if (cancel == nullptr) return {};
  return cancel->on_cancel([state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  });
}

// Waits until `ready` holds; false when the deadline comes first (Deadline::max(): none).
template <class Ready>
bool wait_ready(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Deadline deadline, Ready ready) {
  if (deadline == Deadline::max()) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, deadline, ready);
}
}  // namespace detail

}  // namespace murmo::base
