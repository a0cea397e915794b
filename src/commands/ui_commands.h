// The bodies of the page commands that drive the run-time windows: toasts,
// level subscriptions and the waveform popover. Each answers its call; the
// command table decides which run inline and which as tasks.
//   show_toast_command, get_latest_toast_command              (toasts.h)
//   subscribe_levels_command, unsubscribe_levels_command      (levels.h)
//   show_waveform_popover_command, hide_waveform_popover_command (windows.h)
#pragma once

#include "commands/levels.h"
#include "commands/toasts.h"
#include "commands/windows.h"
