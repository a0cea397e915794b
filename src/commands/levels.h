// Live level forwarding: each page subscription gets its own forwarder task that
// sends every level of the broadcast as one JSON message on the page's channel.
// Forwarders are recorded under the calling window's label so that the window
// can end its own. Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "platform/shell.h"

namespace murmo::commands {

// The shortest decimal that reads back as the same 32-bit float, as JSON:
// "0.0", "0.5", "0.000123", "1e-7"; "null" when the value is not finite.
std::string level_json_text(float level);

// Ends one forwarder: once stop() has returned, the forwarder sends nothing more.
class ForwarderStop {
 public:
  void stop();
  bool stopped() const;
  const base::CancellationToken& token() const { return token_; }
  // Sends unless stopped, under the lock that stop() takes; false when stopped.
  bool send_unless_stopped(const platform::PageChannel& channel, std::string message, bool& sent);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  base::CancellationToken token_;
};

// The running forwarders of one shell, by window label.
class LevelForwarders {
 public:
  LevelForwarders();
  ~LevelForwarders();
  LevelForwarders(const LevelForwarders&) = delete;
  LevelForwarders& operator=(const LevelForwarders&) = delete;

  // The table kept in the shell's state registry (made on first use).
  static std::shared_ptr<LevelForwarders> of(platform::Shell& shell);

  // Records a forwarder of `window_label` and starts it as a task. It is
  // recorded before this returns.
  void start(std::string window_label, base::BroadcastReceiver<float> levels, platform::PageChannel channel);
  // Ends every forwarder of the window at once: none sends anything after this returns.
  void stop_window(std::string_view window_label);
  // Running forwarders of the window (all windows when empty).
  std::size_t running(std::string_view window_label = {}) const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

// Sends each level received to `channel` until the broadcast closes, a send
// fails (the page is gone) or `stop` is stopped. Lost values are skipped.
void forward_levels(base::BroadcastReceiver<float> levels, const platform::PageChannel& channel, ForwarderStop& stop);

// Page commands: subscribe_levels runs as a task, unsubscribe_levels inline.
void subscribe_levels_command(const platform::CommandCall& call);
void unsubscribe_levels_command(const platform::CommandCall& call);

}  // namespace murmo::commands
