/*
 * Records the tooltip titles of one StatusNotifierItem from a background thread that owns its own
 * GLib main context. The constructor starts run() and blocks until that thread has connected to
 * the session bus, subscribed to NewToolTip and read the current title. After that, each signal
 * calls read(), which fetches the ToolTip property again, appends the title under mutex_ and wakes
 * waiters on cv_. titles() and wait_for() read that list from test threads. The destructor quits
 * the loop and joins, and run() then releases the subscription, bus, loop and context on its own
 * thread.
 */
#include "support/tooltip_log.h"

#include <gio/gio.h>

namespace murmo::testing {

// run() sets ready_ only after its first read(), so the starting title, if there was one, is
// already in titles() when the constructor returns. ready_ becomes true even when no bus
// connection was made, and titles() then stays empty.
TooltipLog::TooltipLog(std::string item) : item_(std::move(item)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ready_; });
}

// run() assigns loop_ before it sets ready_, and the constructor waited for ready_, so loop_ is
// set here; quitting it from this thread ends g_main_loop_run() on the logging thread.
TooltipLog::~TooltipLog() {
  g_main_loop_quit(loop_);
  thread_.join();
}

std::vector<std::string> TooltipLog::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

// Only indices from `after` onward are scanned, so a title seen earlier does not satisfy a wait
// for a later change: with titles {"A","B"} and after=1, "B" matches and "A" does not. The
// predicate is checked again on each notify from read(), and false is returned if guard runs out
// first.
bool TooltipLog::wait_for(const std::string& title, std::size_t after, std::chrono::seconds guard) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, guard, [&] {
    for (std::size_t i = after; i < titles_.size(); ++i) {
      if (titles_[i] == title) return true;
    }
    return false;
  });
}

void TooltipLog::run() {
  GMainContext* ctx = g_main_context_new();
  // With ctx as this thread's default, the signal subscription below delivers on_signal through
  // this thread's loop.
  g_main_context_push_thread_default(ctx);
  loop_ = g_main_loop_new(ctx, FALSE);
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  guint sub = 0;
  if (bus_ != nullptr) {
    // Delivered on this thread's context, the one pushed above.
    sub = g_dbus_connection_signal_subscribe(bus_, item_.c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
                                             "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                             &TooltipLog::on_signal, this, nullptr);
    // One read before ready_ is announced makes the item's current title the first entry.
    read();
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  cv_.notify_all();
  // Blocks here, handling NewToolTip signals, until the destructor quits the loop.
  g_main_loop_run(loop_);
  if (bus_ != nullptr) {
    g_dbus_connection_signal_unsubscribe(bus_, sub);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

void TooltipLog::read() {
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, item_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // A failed property call records nothing and leaves the list as it was.
  if (reply == nullptr) return;
  GVariant* tip = nullptr;
  g_variant_get(reply, "(v)", &tip);
  const gchar* title = nullptr;
  // Child 2 of the ToolTip value is used as the title. "&s" borrows the string from tip, so it is
  // copied into text before tip is released.
  g_variant_get_child(tip, 2, "&s", &title);
  std::string text = title != nullptr ? title : "";
  g_variant_unref(tip);
  g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  // Empty titles and repeats of the last title are skipped, so each entry is a change: reads of
  // "A", "A", "B" leave {"A","B"}.
  if (!text.empty() && (titles_.empty() || titles_.back() != text)) titles_.push_back(text);
  cv_.notify_all();
}

void TooltipLog::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                           void* data) {
  // data is the TooltipLog passed as user data when subscribing.
  static_cast<TooltipLog*>(data)->read();
}

}  // namespace murmo::testing
