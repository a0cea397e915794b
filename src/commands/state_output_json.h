// The JSON forms of the recorder's states and outputs as the pages receive them
// in "state-changed" and "state-output"; the output pump sends them. Any thread.
#pragma once

#include <string>

#include "recorder/events_states_outputs.h"

namespace murmo::commands {

// The state's name as a JSON string: "\"idle\"".
std::string serialize_recorder_state(recorder::RecorderState state);

// The output's JSON text, keys in their fixed order with the tag "event" first.
std::string serialize_state_output(const recorder::StateOutput& output);

}  // namespace murmo::commands
