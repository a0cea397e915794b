// What a panel does on the session bus, for desktop tests of the tray: a
// StatusNotifierWatcher stand-in that items register with, and the D-Bus calls
// that read an item's properties and menu and click its items. Test threads.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// D-Bus calls to a StatusNotifierItem and its com.canonical.dbusmenu menu.
class SniPanel {
 public:
  SniPanel();  // on the session bus; bus() is null when there is none
  ~SniPanel();
  SniPanel(const SniPanel&) = delete;
  SniPanel& operator=(const SniPanel&) = delete;

  GDBusConnection* bus() const { return bus_; }
  // A failed call is reported as a test failure and gives null.
  GVariant* call(const std::string& name, const char* path, const char* iface, const char* method, GVariant* args,
                 const char* reply_type);
  GVariant* property(const std::string& name, const char* path, const char* iface, const char* prop);
  // The ToolTip's title; "<none>" when it cannot be read.
  std::string tooltip_title(const std::string& name);
  // Waits until the tooltip title is `title`; the last title seen otherwise.
  std::string wait_for_tooltip(const std::string& name, const std::string& title,
                               std::chrono::seconds guard = std::chrono::seconds(60));
  // Menu item labels with their ids, in menu order; separators as "-".
  std::vector<std::pair<std::string, gint32>> menu(const std::string& name);
  void click_item(const std::string& name, gint32 id);
  // Activate, ContextMenu, SecondaryActivate at a made-up position.
  void item_method(const std::string& name, const char* method);

 private:
  std::string read_tooltip(const std::string& name, bool report);
  GDBusConnection* bus_ = nullptr;
};

// The id of the item labelled `label`; a test failure and -1 when there is none.
gint32 id_of(const std::vector<std::pair<std::string, gint32>>& items, const std::string& label);

}  // namespace murmo::testing
