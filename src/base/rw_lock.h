// A value behind a reader-writer lock: many readers at once, one writer alone.
// A holder that throws releases the lock, so the value stays usable. Any thread.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace murmo::base {

template <class T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}

  template <class Lock, class V>
  class Guard {
   public:
    Guard(std::shared_mutex& m, V& v) : lock_(m), value_(&v) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    Lock lock_;
    V* value_;
  };
  using ReadGuard = Guard<std::shared_lock<std::shared_mutex>, const T>;
  using WriteGuard = Guard<std::unique_lock<std::shared_mutex>, T>;

  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  WriteGuard write() { return WriteGuard(mutex_, value_); }
  // A copy taken under the read lock.
  T get() const { return *read(); }
  void set(T value) { *write() = std::move(value); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace murmo::base
