// Turns every recorder output into what the user sees: page events, the tray,
// the popover, the clipboard, the latest transcript and the review window.
#pragma once

#include "base/runtime.h"
#include "platform/shell.h"
#include "recorder/types.h"

namespace murmo::commands {

// Runs until the output channel is closed and empty; start it as a task.
void run_ui_output_pump(platform::Shell& app, base::Receiver<recorder::StateOutput> outputs);

}  // namespace murmo::commands
