// The recorder state machine's task: takes events one at a time from the event
// channel and applies each to the machine by the dispatch table. Runs on the
// state-machine task only.
#pragma once

#include "recorder/events_states_outputs.h"
#include "recorder/machine.h"

namespace murmo::recorder {

// Applies one event to the current state.
void handle_event(RecorderMachine& machine, RecorderEvent event);

// The task body: announces idle, then handles events until the channel closes.
void run_state_machine(RecorderMachine machine);

}  // namespace murmo::recorder
