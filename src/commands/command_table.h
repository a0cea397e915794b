// The table of page commands: every page call arrives at dispatch_command on
// the thread that delivers it; inline bodies answer there, the others run as
// tasks on the runtime. Every call is answered exactly once.
#pragma once

#include "platform/shell.h"

namespace murmo::commands {

// False for a name outside the table (the shell then answers "not found").
bool dispatch_command(platform::CommandCall& call);

}  // namespace murmo::commands
