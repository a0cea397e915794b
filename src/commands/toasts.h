// Toasts: short notices in a small always-on-top window at the top right of
// the primary screen, numbered process-wide and kept as the latest toast for
// pages that load late. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app_state.h"
#include "platform/shell.h"

namespace murmo::commands {

// "info", "success", "error".
std::string_view toast_level_name(ToastLevel level);
// Exactly one of the three names, or none.
std::optional<ToastLevel> parse_toast_level(std::string_view name);
// How long the page shows a toast that came without a duration.
std::uint32_t default_toast_duration_ms(ToastLevel level);

// The next toast id: 1 for the first toast of the process, then one more each time.
std::uint64_t take_next_toast_id();

// {"id":…,"level":…,"title":…,"body":…,"duration_ms":…}
std::string serialize_toast(const ToastMessage& toast);

// Shows the toast window, creating and placing it on first use; never moves or
// focuses a window that exists. The first creation or show failure.
Result<void> show_toast_window(platform::Shell& shell);

// Page commands: show_toast runs as a task, get_latest_toast inline.
void show_toast_command(const platform::CommandCall& call);
void get_latest_toast_command(const platform::CommandCall& call);

}  // namespace murmo::commands
