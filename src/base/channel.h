// Unbounded channels: many senders, one receiver that blocks (with a deadline
// or a cancellation token when asked). Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/cancellation.h"
#include "base/sender_handle.h"

namespace murmo::base {

enum class RecvError { Closed, Timeout, Cancelled };

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  // Set false when the receiver closes; senders then drop their values.
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;

  // False (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    // Only one receiver ever waits, so waking one is enough.
    state_->cv.notify_one();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  detail::SenderHandle<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  // The defaulted move leaves the other's state_ empty, so its close does nothing.
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      // The current channel is closed first, dropping its queued values, before taking over the
      // other.
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    auto r = recv_until(Deadline::max(), nullptr);
    // Without a deadline or a token the only error left is Closed.
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // The deadline is now, so this returns a queued value, Closed or Timeout without blocking.
  std::expected<T, RecvError> try_recv() { return recv_until(Clock::now(), nullptr); }
  std::expected<T, RecvError> recv_until(Deadline deadline) { return recv_until(deadline, nullptr); }
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> d) {
    return recv_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d), nullptr);
  }
  // Waits for a value until the deadline or until `cancel` fires.
  std::expected<T, RecvError> recv_until(Deadline deadline, const CancellationToken* cancel) {
    auto reg = detail::wake_on_cancel(cancel, state_);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] {
      return !state_->queue.empty() || state_->senders == 0 || (cancel != nullptr && cancel->is_cancelled());
    };
    if (!detail::wait_ready(state_->cv, lock, deadline, ready)) return std::unexpected(RecvError::Timeout);
    // Queued values are still returned after every sender is gone or the token fires; Closed and
    // Cancelled come only with an empty queue.
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    if (state_->senders == 0) return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::Cancelled);
  }
  std::expected<T, RecvError> recv(const CancellationToken& cancel) { return recv_until(Deadline::max(), &cancel); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void close() {
    if (!state_) return;
    // Queued values are swapped out under the lock and destroyed after it is released, so their
    // destructors never run while the channel mutex is held.
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  // Both ends share one state, and the receiver counts as alive from the start.
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace murmo::base
