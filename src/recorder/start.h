// Where the setup step starts the recorder: the state machine built from the
// shared context and its channels, run as a task of its own. Any thread.
#pragma once

#include <memory>

#include "base/runtime.h"
#include "recorder/context.h"
#include "recorder/events_states_outputs.h"

namespace murmo::recorder {

// Spawns the state-machine task; it ends when the event channel closes.
void start_state_machine(std::shared_ptr<const RecorderContext> ctx, base::Sender<StateOutput> output_tx,
                         base::Receiver<RecorderEvent> event_rx, base::Sender<RecorderEvent> event_tx);

}  // namespace murmo::recorder
