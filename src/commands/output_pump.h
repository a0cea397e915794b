// Turns every recorder output into what the user sees: page events, the tray,
// the popover, the clipboard, the latest transcript and the review window.
// The pump is one task on the runtime; emit_state_output may run on any thread.
#pragma once

#include <string_view>

#include "base/runtime.h"
#include "platform/shell.h"
#include "recorder/events_states_outputs.h"

namespace murmo::commands {

// Runs until the output channel is closed and empty; start it as a task.
void run_ui_output_pump(platform::Shell& shell, base::Receiver<recorder::StateOutput> outputs);

// Everything the pump does for one output, in order; every failure is ignored
// or logged, never returned.
void handle_state_output(platform::Shell& shell, const recorder::StateOutput& output);

// Emits `event` to every window with the output's JSON form as its payload.
Result<void> emit_state_output(platform::Shell& shell, std::string_view event, const recorder::StateOutput& output);

}  // namespace murmo::commands
