// The counted sender end that channels and broadcasts share: when the last
// sender goes, the receivers see the close. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace murmo::base {

namespace detail {
// The counted sender end of a channel's shared state (ChannelState,
// BroadcastState: a mutex, a condition and a `senders` count). Every live copy
// counts as one sender; when the last one goes, the receivers are woken to see
// the close.
template <class State>
class SenderHandle {
 public:
  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<State> state) : state_(std::move(state)) { acquire(); }
  SenderHandle(const SenderHandle& other) : state_(other.state_) { acquire(); }
  SenderHandle(SenderHandle&& other) noexcept : state_(std::move(other.state_)) {}
  SenderHandle& operator=(const SenderHandle& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      acquire();
    }
    return *this;
  }
  SenderHandle& operator=(SenderHandle&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SenderHandle() { release(); }

  State& operator*() const { return *state_; }
  State* operator->() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  void acquire() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->cv.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<State> state_;
};
}  // namespace detail

}  // namespace murmo::base
