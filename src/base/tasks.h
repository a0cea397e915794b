// Tasks on a growing pool of threads (idle threads are reused): spawn and
// spawn_blocking, and the handles their results are joined through. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/cancellation.h"
#include "base/result.h"

namespace murmo::base {

namespace detail {
// Runs `job` on an idle pool thread, or on a new one when none is idle.
void pool_submit(std::move_only_function<void()> job);
// Called by a task just before it publishes its result: counts the thread idle
// already, so a caller that joins and then spawns again finds it free.
void pool_going_idle();
std::string describe_exception(std::exception_ptr e);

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

// The join of a task whose body itself returns an expected value, in one level:
// the body's value, or the error the caller passes up for either failure.
// `on_task_failed` gets the task's own failure (it threw, or ended without a
// result), `on_error` the body's error; both return the error to pass up.
// with_context() and as_is are the usual two.
template <class Inner, class OnTaskFailed, class OnError>
auto flatten_join(Result<Inner> joined, OnTaskFailed&& on_task_failed, OnError&& on_error) {
  using V = typename Inner::value_type;
  using E = std::invoke_result_t<OnTaskFailed, const Error&>;
  using Out = std::conditional_t<std::is_same_v<E, Error>, Result<V>, std::expected<V, E>>;
  if (!joined) return Out(std::unexpect, on_task_failed(joined.error()));
  Inner& body = *joined;
  if (!body) return Out(std::unexpect, on_error(std::move(body.error())));
  if constexpr (std::is_void_v<V>) {
    return Out();
  } else {
    return Out(std::move(*body));
  }
}
// A thread's join that yields nothing when it ended abnormally.
template <class Inner, class OnTaskFailed, class OnError>
auto flatten_join(std::optional<Inner> joined, OnTaskFailed&& on_task_failed, OnError&& on_error) {
  Result<Inner> as_result = joined ? Result<Inner>(std::move(*joined)) : fail("ended without a result");
  return flatten_join(std::move(as_result), std::forward<OnTaskFailed>(on_task_failed),
                      std::forward<OnError>(on_error));
}

// For flatten_join: the failure's text under a context phrase, as one message
// ("encode join: task panicked: ...").
inline auto with_context(std::string context) {
  return [context = std::move(context)](const Error& e) { return Error(context + ": " + e.message()); };
}
// For flatten_join: the body's error passed up as it is.
inline constexpr auto as_is = [](auto&& error) { return std::forward<decltype(error)>(error); };

}  // namespace murmo::base
