// A lossy broadcast: many senders, many receivers, the last `capacity` values
// held. A receiver sees the values sent after it subscribed; one that falls
// further behind than the capacity loses the oldest and is told how many. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "base/cancellation.h"
#include "base/sender_handle.h"

namespace murmo::base {

// Why a receive ended without a value; lost is set only for Lagged.
struct BroadcastError {
  enum Kind { Lagged, Closed, Timeout, Cancelled } kind;
  std::uint64_t lost = 0;  // Lagged: how many values were skipped
};

namespace detail {
template <class T>
struct BroadcastState {
  // A capacity of zero is raised to one so the newest value can always be held.
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable cv;
  const std::size_t capacity;
  std::deque<T> values;     // the last `capacity` values
  // next minus first always equals values.size(); a receiver's position is compared with both to
  // tell a readable value from a lost one.
  std::uint64_t first = 0;  // sequence number of values.front()
  std::uint64_t next = 0;   // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity);

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;

  // The number of receivers that will see the value; 0 means nobody listens and
  // the value is dropped.
  std::size_t send(T value) const {
    std::lock_guard lock(state_->mutex);
    // Nothing is stored or numbered while no receiver exists.
    if (state_->receivers == 0) return 0;
    state_->values.push_back(std::move(value));
    ++state_->next;
    // Once over capacity the oldest value is dropped and first moves up, so receivers still behind
    // it will see Lagged.
    if (state_->values.size() > state_->capacity) {
      state_->values.pop_front();
      ++state_->first;
    }
    state_->cv.notify_all();
    // The count is read under the same lock as the push, so it is the number of receivers at the
    // moment the value was stored.
    return state_->receivers;
  }
  // The new receiver starts at the current next, so it sees only values sent after this call.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_.shared()); }
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t capacity);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
  detail::SenderHandle<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  // The moved-from receiver is left without state, so its destructor does not decrement the count
  // again.
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), pos_(other.pos_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      // The old subscription is given up before taking the other's, keeping the receiver count
      // accurate.
      release();
      state_ = std::move(other.state_);
      pos_ = other.pos_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  std::expected<T, BroadcastError> recv() { return recv_until(Deadline::max(), nullptr); }
  std::expected<T, BroadcastError> recv(const CancellationToken& cancel) {
    return recv_until(Deadline::max(), &cancel);
  }
  std::expected<T, BroadcastError> try_recv() { return recv_until(Clock::now(), nullptr); }
  template <class Rep, class Period>
  std::expected<T, BroadcastError> recv_for(std::chrono::duration<Rep, Period> d) {
    return recv_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d), nullptr);
  }
  // Lagged moves the receiver on to the oldest value still held.
  std::expected<T, BroadcastError> recv_until(Deadline deadline, const CancellationToken* cancel) {
    // A cancel wakes the wait below through the same condition variable, and ready then sees
    // is_cancelled.
    auto reg = detail::wake_on_cancel(cancel, state_);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] {
      return pos_ < state_->next || state_->senders == 0 || (cancel != nullptr && cancel->is_cancelled());
    };
    if (!detail::wait_ready(state_->cv, lock, deadline, ready))
      return std::unexpected(BroadcastError{BroadcastError::Timeout});
    // With capacity 2, a receiver at 0 while values 0 to 4 are sent finds first = 3 and next = 5;
    // it gets Lagged with lost = 3, and its next call returns value 3.
    if (pos_ < state_->first) {
      std::uint64_t lost = state_->first - pos_;
      pos_ = state_->first;
      return std::unexpected(BroadcastError{BroadcastError::Lagged, lost});
    }
    if (pos_ < state_->next) {
      // Copied, not moved, because other receivers may still read the same slot.
      T value = state_->values[static_cast<std::size_t>(pos_ - state_->first)];
      ++pos_;
      return value;
    }
    // Closed comes only after every held value past pos_ has been read; cancellation is checked
    // last, so a ready value wins over it.
    if (state_->senders == 0) return std::unexpected(BroadcastError{BroadcastError::Closed});
    return std::unexpected(BroadcastError{BroadcastError::Cancelled});
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t capacity);
  // Counted and positioned under one lock so no send can fall between the two steps.
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    pos_ = state_->next;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_.reset();
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t pos_ = 0;
};

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  // The first receiver is made with the sender, so values sent right away are not dropped for want
  // of a receiver.
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(state);
  BroadcastReceiver<T> rx(state);
  return {std::move(tx), std::move(rx)};
}

}  // namespace murmo::base
