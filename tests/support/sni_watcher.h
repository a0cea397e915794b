// A StatusNotifierWatcher stand-in on the session bus, as a panel would run
// it: it records the items that register and follows the first item's tooltip
// through its NewToolTip signals. Desktop tests only; its own thread and context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;
typedef struct _GError GError;

namespace murmo::testing {

// A tray item's menu (com.canonical.dbusmenu at /MenuBar): item ids by label,
// in menu order, separators as "-".
std::vector<std::pair<std::string, int>> tray_menu(GDBusConnection* bus, const std::string& item);
// Clicks one menu item as a panel does.
void click_tray_item(GDBusConnection* bus, const std::string& item, int id);

class SniWatcher {
 public:
  SniWatcher();
  ~SniWatcher();
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  bool owned() const { return owned_; }

  // The first registered item's bus name; "" when none came within `guard`.
  std::string wait_for_item(std::chrono::seconds guard = std::chrono::seconds(90));

  // The first item's tooltip titles, each change once, in order.
  std::vector<std::string> tooltips() const;
  // True once the tooltip title `title` was seen after the first `after` changes.
  bool wait_for_tooltip(const std::string& title, std::size_t after = 0,
                        std::chrono::seconds guard = std::chrono::seconds(90));
  // Clicks the first item's menu entry labelled `label`; false when there is none.
  bool click_menu(const std::string& label);

 private:
  void run();
  void follow(const std::string& item);
  void read_tooltip();
  static void call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* invocation, void* data);
  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            void*);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* data);

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> items_;
  std::vector<std::string> tooltips_;
};

}  // namespace murmo::testing
