/*
 * Implements tokens as a shared CancelState holding a flag, a condition variable and callbacks
 * keyed by increasing ids. Cancelling sets the flag once, wakes every waiter and then runs the
 * callbacks one by one in id order with the lock released. A registration unregisters by id,
 * waiting if its callback is running on another thread. Child tokens hang off a parent callback
 * that holds the child only weakly.
 */
#include "base/cancellation.h"

#include <map>
#include <thread>
#include <vector>

namespace murmo::base {

struct CancelState {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  // Ids start at 1 because 0 marks an empty registration and no running callback.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // The callback being run by cancel(), so that unregistering can wait for it.
  std::uint64_t running = 0;
  std::thread::id running_on;
  // A child's link to its parent; dropped with the child.
  CancelRegistration parent_link;
};

namespace {

void unregister(const std::shared_ptr<CancelState>& state, std::uint64_t id) {
  std::unique_lock lock(state->mutex);
  // Erasing succeeds only while cancel has not yet taken the callback.
  if (state->callbacks.erase(id) > 0) return;
  // Waiting on the running thread itself would never end, so a callback that drops its own
  // registration returns at once.
  if (state->running == id && state->running_on != std::this_thread::get_id()) {
    state->cv.wait(lock, [&] { return state->running != id; });
  }
}

void cancel_state(const std::shared_ptr<CancelState>& state) {
  std::unique_lock lock(state->mutex);
  // Only the first cancel runs anything; later calls return here.
  if (state->cancelled) return;
  state->cancelled = true;
  state->cv.notify_all();
  while (!state->callbacks.empty()) {
    auto it = state->callbacks.begin();
    std::uint64_t id = it->first;
    std::function<void()> callback = std::move(it->second);
    state->callbacks.erase(it);
    state->running = id;
    state->running_on = std::this_thread::get_id();
    // The lock is released while the callback runs, so it may register, unregister or query the
    // token without deadlock.
    lock.unlock();
    callback();
    // Captured objects are destroyed before running is cleared, so a waiting unregister returns
    // only after they are gone.
    callback = nullptr;
    lock.lock();
    state->running = 0;
    state->cv.notify_all();
  }
}

}  // namespace

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  reset();
}

void CancelRegistration::reset() {
  if (state_ && id_ != 0) unregister(state_, id_);
  state_.reset();
  id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<CancelState>()) {}

void CancellationToken::cancel() const {
  cancel_state(state_);
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<CancelState>();
  std::weak_ptr<CancelState> weak = child;
  // Held weakly, so the parent does not keep the child alive; if the parent is already cancelled
  // this runs at once and the child starts out cancelled.
  CancelRegistration link = on_cancel([weak] {
    if (auto c = weak.lock()) cancel_state(c);
  });
  std::lock_guard lock(child->mutex);
  child->parent_link = std::move(link);
  return CancellationToken(child);
}

void CancellationToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->cancelled; });
}

bool CancellationToken::wait_until(Deadline deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->cancelled; });
}

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled) {
    lock.unlock();
    // Already cancelled: runs on the caller's thread outside the lock, and the empty registration
    // has nothing to remove.
    callback();
    return {};
  }
  std::uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(callback));
  return CancelRegistration(state_, id);
}

}  // namespace murmo::base
