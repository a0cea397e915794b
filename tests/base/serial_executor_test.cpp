/*
 * Tests SerialExecutor against Worker, a single thread that drains a locked queue. Worker supplies
 * the executor's two hooks: a post function that refuses jobs once the worker is closed, and a
 * check for whether the caller is on the worker thread. Gate holds the worker inside a job, so
 * later jobs stay queued. The tests cover values, errors, exceptions and move-only results coming
 * back from run_and_wait, inline running when the caller is already on the thread, the refused
 * value for jobs that are turned away or dropped, and many concurrent callers.
 */
#include "base/serial_executor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmo::base {
namespace {

// One thread running posted jobs in order, as a main loop would.
class Worker {
 public:
  // thread_ is declared last, so the mutex, condition variable, queue and flags are all built
  // before run() starts using them.
  Worker() : thread_([this] { run(); }) {}
  // Setting stopping_ does not discard work: run() leaves only once the queue is empty, so jobs
  // still queued run before join returns.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  SerialExecutor executor() {
    return SerialExecutor(
        [this](std::function<void()> job) {
          std::lock_guard lock(mutex_);
          if (closed_) return false;
          jobs_.push_back(std::move(job));
          changed_.notify_all();
          return true;
        },
        [this] { return std::this_thread::get_id() == thread_.get_id(); });
  }

  // Takes no more jobs; with `drop`, the waiting ones go unrun.
  void close(bool drop) {
    // Declared outside the locked scope, so the dropped jobs are destroyed when the function
    // returns, after mutex_ is released. Destroying a dropped job is what gives its run_and_wait
    // caller the refused answer, as the second block of the refusal test shows.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop) dropped.swap(jobs_);
    }
  }

  void wait_for_queued(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Each post notifies, so this returns as soon as n jobs sit in the queue.
    changed_.wait(lock, [&] { return jobs_.size() >= n; });
  }

  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      // Wakes for new work or for the destructor's stop request.
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue can only be empty here when stopping_ is set, so the thread ends only after
      // draining the queue.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs with the lock released, so other threads can post while it runs.
      lock.unlock();
      job();
      // Destroys the job and its captures before relocking, so nothing the job owns is torn down
      // while mutex_ is held.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// A gate the worker's current job waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // Once opened, the gate stays open, so every later pass returns at once.
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(SerialExecutor, ResultsAndErrorsComeBackFromTheThread) {
  Worker worker;
  SerialExecutor executor = worker.executor();

  std::thread::id ran_on;
  EXPECT_EQ(executor.run_and_wait([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  }),
            42);
  EXPECT_EQ(ran_on, worker.id());

  Result<std::string> text = executor.run_and_wait([]() -> Result<std::string> { return std::string("done"); });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "done");

  // The error keeps its context: the "ctx" wrapped around "cause" reads back as "ctx: cause".
  Result<void> failed = executor.run_and_wait([]() -> Result<void> { return fail("ctx", Error("cause")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().chain(), "ctx: cause");

  // The result is move-only, so run_and_wait must hand back the unique_ptr by move.
  auto owned = executor.run_and_wait([p = std::make_unique<int>(6)]() mutable { return std::move(p); });
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 6);

  bool touched = false;
  executor.run_and_wait([&] { touched = true; });
  EXPECT_TRUE(touched);

  // What a job throws reaches its caller, as from a direct call; the thread goes on.
  EXPECT_THROW(executor.run_and_wait([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(executor.run_and_wait([] { return 7; }), 7);
}

TEST(SerialExecutor, OnItsOwnThreadAJobRunsAtOnce) {
  Worker worker;
  SerialExecutor executor = worker.executor();
  // The outer job occupies the thread: a posted inner job would never run.
  auto inner = executor.run_and_wait([&] {
    EXPECT_TRUE(executor.is_current());
    // Runs inline because is_current() is true here, and it still reports the worker's id.
    return executor.run_and_wait([] { return std::this_thread::get_id(); });
  });
  EXPECT_EQ(inner, worker.id());
  EXPECT_FALSE(executor.is_current());
}

TEST(SerialExecutor, RefusedOrDroppedJobsGiveTheRefusedValue) {
  {
    Worker worker;
    SerialExecutor executor = worker.executor();
    // Closed without dropping: every later post is refused, so no job in this block runs.
    worker.close(false);
    bool ran = false;
    Result<int> plain = executor.run_and_wait([&]() -> Result<int> {
      ran = true;
      return 1;
    });
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message(), "the thread ended before the job ran");
    // Without a Result type, the refused value is the type's empty value: false for bool, null for
    // a shared_ptr.
    EXPECT_FALSE(executor.run_and_wait([] { return true; }));
    EXPECT_EQ(executor.run_and_wait([] { return std::make_shared<int>(1); }), nullptr);
    // The second callable supplies the refused value in place of the default error.
    Result<void> own = executor.run_and_wait([]() -> Result<void> { return {}; },
                                             []() -> Result<void> { return fail("receiving on a closed channel"); });
    ASSERT_FALSE(own.has_value());
    EXPECT_EQ(own.error().message(), "receiving on a closed channel");
    EXPECT_FALSE(ran);
  }
  {
    // Queued behind a busy job, then dropped with the queue: the waiter is told.
    Worker worker;
    SerialExecutor executor = worker.executor();
    Gate gate;
    // A second executor from the same worker feeds the same queue; the gate job keeps the thread
    // busy so later jobs wait.
    worker.executor().post([&] { gate.pass(); });
    std::thread waiter_thread;
    // Written on waiter_thread and read only after join, which orders the write before the read.
    Result<int> seen = 0;
    waiter_thread = std::thread([&] { seen = executor.run_and_wait([]() -> Result<int> { return 5; }); });
    // At least one job is queued before the queue is closed and dropped.
    worker.wait_for_queued(1);
    worker.close(true);
    waiter_thread.join();
    // Opened only after the waiter has returned, so its answer came while the worker was still
    // held. Opening lets the held job end, so the destructor's join can return.
    gate.open();
    ASSERT_FALSE(seen.has_value());
    EXPECT_EQ(seen.error().message(), "the thread ended before the job ran");
  }
}

TEST(SerialExecutor, ManyCallersEachGetTheirOwnAnswer) {
  Worker worker;
  SerialExecutor executor = worker.executor();
  constexpr int kCallers = 16;
  constexpr int kCalls = 200;
  int counter = 0;  // the worker's alone: no lock
  std::vector<std::vector<int>> answers(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCalls; ++i) {
        // Example: caller 3's call 5 expects 3 * 200 + 5 = 605, so an answer delivered to the
        // wrong caller or out of order shows up.
        answers[c].push_back(executor.run_and_wait([&, c, i] {
          ++counter;
          return c * kCalls + i;
        }));
      }
    });
  }
  for (auto& t : callers) t.join();
  // Read through the executor, so this read also happens on the worker. 16 * 200 = 3200 increments
  // means no job was lost or run twice.
  EXPECT_EQ(executor.run_and_wait([&] { return counter; }), kCallers * kCalls);
  for (int c = 0; c < kCallers; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(answers[c].size(), std::size_t{kCalls});
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[c][i], c * kCalls + i);
  }
}

}  // namespace
}  // namespace murmo::base
