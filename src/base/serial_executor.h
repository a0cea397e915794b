// Runs work on one thread and waits for its result: the one way to "post to
// that thread and wait" (main loop, tray, hot-key thread). Any thread may call.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"

namespace murmo::base {

template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

class SerialExecutor {
 public:
  // Hands `job` to the thread, to run once in posting order. False when the
  // thread takes no more jobs; the job is then dropped unrun.
  using Post = std::function<bool(std::function<void()> job)>;
  // Whether the calling thread is the one the jobs run on.
  using IsCurrent = std::function<bool()>;

  SerialExecutor(Post post, IsCurrent is_current) : post_(std::move(post)), is_current_(std::move(is_current)) {}

  bool is_current() const { return is_current_(); }
  bool post(std::function<void()> job) const { return post_(std::move(job)); }

  // Runs `fn` on the thread and waits for its result; at once when already on
  // it. A job that is refused, or dropped without running, gives `refused()`.
  template <class F, class G>
  auto run_and_wait(F fn, G refused) const -> std::invoke_result_t<F>;

  // As above; a refused job gives an error when the result is a Result, and a
  // value-initialised result (nothing found, nothing done) otherwise.
  template <class F>
  auto run_and_wait(F fn) const -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    return run_and_wait(std::move(fn), []() -> R {
      if constexpr (is_result<R>::value)
        return fail("the thread ended before the job ran");
      else
        return R();
    });
  }

 private:
  Post post_;
  IsCurrent is_current_;
};

namespace detail {

// The waiting caller's end of one posted job.
template <class R>
class JobOutcome {
 public:
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  void set(std::optional<Value> value, std::exception_ptr thrown = nullptr) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    value_ = std::move(value);
    thrown_ = std::move(thrown);
    ready_.notify_all();
  }
  // The value, or none when the job was dropped unrun. What the job threw is
  // thrown again here, in the caller, as a direct call would.
  std::optional<Value> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  std::optional<Value> value_;
  std::exception_ptr thrown_;
};

// Owned by the posted job: runs `fn` once, and tells the waiter when the job
// goes without having run.
template <class R, class F>
class PostedJob {
 public:
  PostedJob(F fn, std::shared_ptr<JobOutcome<R>> outcome) : fn_(std::move(fn)), outcome_(std::move(outcome)) {}
  PostedJob(const PostedJob&) = delete;
  PostedJob& operator=(const PostedJob&) = delete;
  ~PostedJob() { outcome_->set(std::nullopt); }

  void run() {
    if (ran_) return;
    ran_ = true;
    try {
      if constexpr (std::is_void_v<R>) {
        fn_();
        outcome_->set(std::monostate{});
      } else {
        outcome_->set(fn_());
      }
    } catch (...) {
      outcome_->set(std::nullopt, std::current_exception());
    }
  }

 private:
  F fn_;
  std::shared_ptr<JobOutcome<R>> outcome_;
  bool ran_ = false;
};

}  // namespace detail

template <class F, class G>
auto SerialExecutor::run_and_wait(F fn, G refused) const -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_current()) return fn();
  auto outcome = std::make_shared<detail::JobOutcome<R>>();
  auto job = std::make_shared<detail::PostedJob<R, F>>(std::move(fn), outcome);
  // A refused job is dropped here with its last owner.
  if (!post([job] { job->run(); })) return refused();
  job.reset();
  auto value = outcome->wait();
  if (!value) return refused();
  if constexpr (!std::is_void_v<R>) return std::move(*value);
}

}  // namespace murmo::base
