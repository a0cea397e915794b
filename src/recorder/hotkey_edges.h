// Where the recorder takes the record chord's edges: each edge of the hot key
// service becomes a Hotkey event on the recorder's event channel. Any thread.
#pragma once

#include "base/runtime.h"
#include "platform/hotkeys.h"
#include "recorder/events_states_outputs.h"

namespace murmo::recorder {

// Runs until the edge channel closes: each edge becomes a Hotkey event.
// Meant to be started as a task (base::spawn).
void forward_hotkey_edges(base::Receiver<platform::KeyEdge> edges, base::Sender<RecorderEvent> events);

}  // namespace murmo::recorder
