#include "base/tasks.h"

#include <deque>
#include <thread>
#include <typeinfo>

namespace murmo::base {

namespace {

// Threads idle this long end; the next burst of work starts new ones.
constexpr auto kKeepAlive = std::chrono::seconds(10);

struct Pool {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t threads = 0;
  // Threads waiting for work that no queued job has claimed yet.
  std::size_t idle = 0;
  std::size_t waiting = 0;
};

// Never destroyed: detached workers may still wait on it while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

thread_local bool t_on_pool = false;
thread_local bool t_marked_idle = false;

void worker(std::move_only_function<void()> job) {
  Pool& p = pool();
  t_on_pool = true;
  for (;;) {
    job();
    job = nullptr;
    std::unique_lock lock(p.mutex);
    if (!t_marked_idle) ++p.idle;
    t_marked_idle = false;
    ++p.waiting;
    bool got = p.cv.wait_for(lock, kKeepAlive, [&] { return !p.queue.empty(); });
    --p.waiting;
    if (!got) {
      --p.idle;
      --p.threads;
      return;
    }
    job = std::move(p.queue.front());
    p.queue.pop_front();
  }
}

}  // namespace

namespace detail {

void pool_going_idle() {
  if (!t_on_pool || t_marked_idle) return;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  ++p.idle;
  t_marked_idle = true;
}

void pool_submit(std::move_only_function<void()> job) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  if (p.idle > 0) {
    --p.idle;
    p.queue.push_back(std::move(job));
    p.cv.notify_one();
    return;
  }
  ++p.threads;
  lock.unlock();
  std::thread(worker, std::move(job)).detach();
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked: ") + ex.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace detail

PoolStats pool_stats() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return PoolStats{p.threads, p.waiting};
}

}  // namespace murmo::base
