// Follows one StatusNotifierItem's tooltip as a panel does, through its
// NewToolTip signals, and keeps every title it showed in order, so tests can
// see states that last only a moment. Its own thread and main context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace murmo::testing {

class TooltipLog {
 public:
  explicit TooltipLog(std::string item);  // the item's bus name
  ~TooltipLog();
  TooltipLog(const TooltipLog&) = delete;
  TooltipLog& operator=(const TooltipLog&) = delete;

  // Each change once, in order, from the item's title when following began.
  std::vector<std::string> titles() const;
  // True once `title` was seen after the first `after` titles.
  bool wait_for(const std::string& title, std::size_t after = 0,
                std::chrono::seconds guard = std::chrono::seconds(90)) const;

 private:
  void run();
  void read();
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* data);

  std::string item_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> titles_;
};

}  // namespace murmo::testing
