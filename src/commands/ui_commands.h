// The bodies of the page commands that drive the run-time windows: toasts,
// level subscriptions and the waveform popover. Each answers its call.
#pragma once

#include "platform/shell.h"

namespace murmo::commands {

void show_toast_command(const platform::CommandCall& call);
void get_latest_toast_command(const platform::CommandCall& call);
void subscribe_levels_command(const platform::CommandCall& call);
void unsubscribe_levels_command(const platform::CommandCall& call);
void show_waveform_popover_command(const platform::CommandCall& call);
void hide_waveform_popover_command(const platform::CommandCall& call);

}  // namespace murmo::commands
