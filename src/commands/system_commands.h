// The page commands that reach the machine rather than the account: the input
// devices and the logs folder (inline, on the calling thread) and the update
// check (a task on a runtime worker).
#pragma once

#include "platform/shell.h"

namespace murmo::commands {

// Needs the audio host registered in the shell's state registry (platform::AudioHost).
void list_input_devices_command(const platform::CommandCall& call);
void open_logs_folder_command(const platform::CommandCall& call);
void check_for_update_command(const platform::CommandCall& call);

}  // namespace murmo::commands
