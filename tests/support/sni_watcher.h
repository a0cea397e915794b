// A StatusNotifierWatcher stand-in for desktop tests of the tray: the bus name
// a panel owns, which tray items register with. Its own thread and main
// context.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmo::testing {

// Owns org.kde.StatusNotifierWatcher on a connection and context of its own.
class WatcherStandIn {
 public:
  WatcherStandIn();
  ~WatcherStandIn();
  WatcherStandIn(const WatcherStandIn&) = delete;
  WatcherStandIn& operator=(const WatcherStandIn&) = delete;

  bool owned() const { return owned_; }
  // The first registered item's bus name; nothing when none registers before `guard`.
  std::optional<std::string> wait_for_item(std::chrono::seconds guard = std::chrono::seconds(90));

 private:
  void run();
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer);

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> items_;
};

}  // namespace murmo::testing
