// The program's task runtime: a growing thread pool for tasks and blocking work,
// unbounded channels, a lossy broadcast and cancellation tokens. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace murmo::base {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// ---------------------------------------------------------------------------
// Cancellation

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

// ---------------------------------------------------------------------------
// Tasks

namespace detail {
// Runs `job` on an idle pool thread, or on a new one when none is idle.
void pool_submit(std::move_only_function<void()> job);
// Called by a task just before it publishes its result: counts the thread idle
// already, so a caller that joins and then spawns again finds it free.
void pool_going_idle();
std::string describe_exception(std::exception_ptr e);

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

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result<T>> result;
};
}  // namespace detail

// Counts of the shared pool, for tests and diagnostics.
struct PoolStats {
  std::size_t threads = 0;  // alive
  std::size_t idle = 0;     // waiting for work
};
PoolStats pool_stats();

// The handle of a spawned task. Dropping it detaches the task. The result is a
// failure when the task ended by an exception ("task panicked: ..."). Move-only,
// like std::future: the result can be taken once.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  // Made by spawn().
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Waits for the task and takes its result. Call once.
  [[nodiscard]] Result<T> join() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
    return take(lock);
  }
  // The result, or nothing when the task is still running at the deadline.
  [[nodiscard]] std::optional<Result<T>> join_until(Deadline deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_until(lock, deadline, [&] { return state_->done; })) return std::nullopt;
    return take(lock);
  }
  template <class Rep, class Period>
  [[nodiscard]] std::optional<Result<T>> join_for(std::chrono::duration<Rep, Period> d) {
    return join_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
  }
  // The result, or nothing when the token fires first (the task runs on, detached).
  [[nodiscard]] std::optional<Result<T>> join_or_cancel(const CancellationToken& cancel) {
    auto reg = detail::wake_on_cancel(&cancel, state_);
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done || cancel.is_cancelled(); });
    if (!state_->done) return std::nullopt;
    return take(lock);
  }

 private:
  Result<T> take(std::unique_lock<std::mutex>&) {
    Result<T> out = std::move(*state_->result);
    state_->result.reset();
    return out;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Runs `fn` on the shared pool. The pool grows as needed and reuses idle
// threads; threads idle for a while end. A task's result (or the exception that
// ended it, as a failure) is kept for the handle.
template <class F>
auto spawn(F&& fn) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::pool_submit([state, fn = std::forward<F>(fn)]() mutable {
    std::optional<Result<T>> result;
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        result.emplace(std::expected<void, Error>());
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      result.emplace(fail(detail::describe_exception(std::current_exception())));
    }
    // The closure (and what it holds) goes before the handle sees the result.
    { [[maybe_unused]] auto drop = std::move(fn); }
    detail::pool_going_idle();
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->done = true;
    state->cv.notify_all();
  });
  return JoinHandle<T>(std::move(state));
}

// Blocking work (file reads, encoding, typing): the same pool, kept as its own
// name so callers say what kind of work they hand over.
template <class F>
auto spawn_blocking(F&& fn) {
  return spawn(std::forward<F>(fn));
}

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

// ---------------------------------------------------------------------------
// Channel: unbounded, many senders, one receiver.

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
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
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
    if (!r) return std::nullopt;
    return std::move(*r);
  }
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
  return {Sender<T>(state), Receiver<T>(state)};
}

// ---------------------------------------------------------------------------
// Broadcast: many senders, many receivers; holds the last `capacity` values.
// A receiver sees the values sent after it subscribed; one that falls further
// behind than the capacity loses the oldest and is told how many.

struct BroadcastError {
  enum Kind { Lagged, Closed, Timeout, Cancelled } kind;
  std::uint64_t lost = 0;  // Lagged: how many values were skipped
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable cv;
  const std::size_t capacity;
  std::deque<T> values;     // the last `capacity` values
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
    if (state_->receivers == 0) return 0;
    state_->values.push_back(std::move(value));
    ++state_->next;
    if (state_->values.size() > state_->capacity) {
      state_->values.pop_front();
      ++state_->first;
    }
    state_->cv.notify_all();
    return state_->receivers;
  }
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
  BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), pos_(other.pos_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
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
    auto reg = detail::wake_on_cancel(cancel, state_);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] {
      return pos_ < state_->next || state_->senders == 0 || (cancel != nullptr && cancel->is_cancelled());
    };
    if (!detail::wait_ready(state_->cv, lock, deadline, ready))
      return std::unexpected(BroadcastError{BroadcastError::Timeout});
    if (pos_ < state_->first) {
      std::uint64_t lost = state_->first - pos_;
      pos_ = state_->first;
      return std::unexpected(BroadcastError{BroadcastError::Lagged, lost});
    }
    if (pos_ < state_->next) {
      T value = state_->values[static_cast<std::size_t>(pos_ - state_->first)];
      ++pos_;
      return value;
    }
    if (state_->senders == 0) return std::unexpected(BroadcastError{BroadcastError::Closed});
    return std::unexpected(BroadcastError{BroadcastError::Cancelled});
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t capacity);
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
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(state);
  BroadcastReceiver<T> rx(state);
  return {std::move(tx), std::move(rx)};
}

}  // namespace murmo::base
