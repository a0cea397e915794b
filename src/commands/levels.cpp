/*
 * Runs the per-window level forwarders behind subscribe_levels and unsubscribe_levels. The
 * subscribe command takes a receiver from the app's level broadcast and passes it with the page
 * channel to LevelForwarders::start, which records a ForwarderStop under the window label and
 * spawns a task running forward_levels. The task and the table share the Table through a
 * shared_ptr, so a finishing task can remove its own record even after LevelForwarders is
 * destroyed. stop() and every send take the same mutex, which is what makes a stop final.
 */
#include "commands/levels.h"

#include <cmath>
#include <map>

#include "base/number_text.h"
#include "commands/app_state.h"

namespace murmo::commands {

std::string level_json_text(float level) {
  // NaN and infinities have no JSON number form, so they are sent as null.
  if (!std::isfinite(level)) return "null";
  return base::number_text(level);
}

// ---------------------------------------------------------------- stop

void ForwarderStop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  token_.cancel();
}

bool ForwarderStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Two results: the return value says whether the forwarder was still running, and sent says
// whether the channel accepted the message.
bool ForwarderStop::send_unless_stopped(const platform::PageChannel& channel, std::string message, bool& sent) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  sent = channel.send(std::move(message)).has_value();
  return true;
}

void forward_levels(base::BroadcastReceiver<float> levels, const platform::PageChannel& channel, ForwarderStop& stop) {
  for (;;) {
    // recv is given the stop's token, which stop() cancels.
    auto level = levels.recv(stop.token());
    if (!level) {
      // Lost values are skipped: the receiver now holds the oldest one left.
      if (level.error().kind == base::BroadcastError::Lagged) continue;
      // Any other error, such as a closed broadcast, ends the forwarder.
      return;
    }
    bool sent = false;
    // Returns when stopped, or when the page channel refused the message.
    if (!stop.send_unless_stopped(channel, level_json_text(*level), sent) || !sent) return;
  }
}

// ---------------------------------------------------------------- table

struct LevelForwarders::Table {
  struct Record {
    std::string label;
    std::shared_ptr<ForwarderStop> stop;
  };
  mutable std::mutex mutex;
  std::map<std::uint64_t, Record> records;
  std::uint64_t next_id = 1;
};

// The table sits behind a shared_ptr so that spawned tasks can keep it alive.
LevelForwarders::LevelForwarders() : table_(std::make_shared<Table>()) {}

// Stops every forwarder still recorded; their tasks still hold the Table and erase their own
// records later.
LevelForwarders::~LevelForwarders() {
  std::lock_guard lock(table_->mutex);
  for (auto& [id, record] : table_->records) record.stop->stop();
}

// Two threads may both miss and both call manage; the re-read returns whichever table the registry
// kept.
std::shared_ptr<LevelForwarders> LevelForwarders::of(platform::Shell& shell) {
  if (auto table = shell.try_state<LevelForwarders>()) return table;
  (void)shell.manage(std::make_shared<LevelForwarders>());  // another caller may have been first
  return shell.try_state<LevelForwarders>();
}

void LevelForwarders::start(std::string window_label, base::BroadcastReceiver<float> levels,
                            platform::PageChannel channel) {
  auto stop = std::make_shared<ForwarderStop>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(table_->mutex);
    id = table_->next_id++;
    // Recorded before the spawn, so a stop_window called right after start already sees it.
    table_->records.emplace(id, Table::Record{std::move(window_label), stop});
  }
  (void)base::spawn([table = table_, id, stop, levels = std::move(levels), channel = std::move(channel)]() mutable {
    // Runs until stopped, until a send fails or until the broadcast closes, then drops its record;
    // ids are never reused, so if stop_window already erased the record this erase finds nothing.
    forward_levels(std::move(levels), channel, *stop);
    std::lock_guard lock(table->mutex);
    table->records.erase(id);
  });
}

// Each stop() waits for a send already in progress, since both hold the ForwarderStop mutex, so no
// send follows this return.
void LevelForwarders::stop_window(std::string_view window_label) {
  std::lock_guard lock(table_->mutex);
  for (auto it = table_->records.begin(); it != table_->records.end();) {
    if (it->second.label == window_label) {
      it->second.stop->stop();
      it = table_->records.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t LevelForwarders::running(std::string_view window_label) const {
  std::lock_guard lock(table_->mutex);
  // An empty label counts the forwarders of every window.
  if (window_label.empty()) return table_->records.size();
  std::size_t n = 0;
  for (const auto& [id, record] : table_->records)
    if (record.label == window_label) ++n;
  return n;
}

// ---------------------------------------------------------------- commands

void subscribe_levels_command(const platform::CommandCall& call) {
  auto channel = call.channel_arg("channel");
  if (!channel) return call.reject(channel.error().message());
  auto state = app_state_arg(call, "data");
  if (!state) return call.reject(state.error().message());
  // Each call starts another forwarder, so subscribing twice from one window sends every level
  // twice until unsubscribe stops both.
  LevelForwarders::of(call.shell())->start(call.window_label(), (*state)->levels.subscribe(), std::move(*channel));
  call.resolve_null();
}

void unsubscribe_levels_command(const platform::CommandCall& call) {
  // Replies null even when the window had no forwarders.
  LevelForwarders::of(call.shell())->stop_window(call.window_label());
  call.resolve_null();
}

}  // namespace murmo::commands
