// Where the shell keeps the notification area's host: set once by whoever
// builds it, read by the tray code, dropped at exit. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace murmo::platform {

class TrayHost;  // tray.h

class TraySlot {
 public:
  void set(std::shared_ptr<TrayHost> host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
  }
  std::shared_ptr<TrayHost> get() const {
    std::lock_guard lock(mutex_);
    return host_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TrayHost> host_;
};

}  // namespace murmo::platform
