// A desktop notification server of a test's own on the session bus: it owns
// org.freedesktop.Notifications while it lives and keeps every Notify call.
// Test threads; the bus is served on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace murmo::testing {

class NotificationServer {
 public:
  struct Notice {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::int32_t timeout = 0;
  };

  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Whether the name is ours (false: the bus refused it, or no bus).
  bool owned() const;
  // The `index`-th notification (from 0) once it has arrived; nullopt when
  // `guard` passes first (a hang guard, not a timing check).
  std::optional<Notice> wait_for(std::size_t index, std::chrono::seconds guard = std::chrono::seconds(60));

  // Bus callbacks (the server's thread).
  void received(Notice notice);
  void name_settled(bool ours);

 private:
  void serve();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned owner_id_ = 0;
  unsigned object_id_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<bool> owned_;
  std::vector<Notice> notices_;
};

}  // namespace murmo::testing
