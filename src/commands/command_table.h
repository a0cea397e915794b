// The table of page commands: every page call arrives at dispatch_command on
// the thread that delivers it; inline bodies answer there, the others run as
// tasks on the runtime. Every call is answered exactly once.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "commands/state.h"
#include "platform/shell.h"

namespace murmo::commands {

// False for a name outside the table (the shell then answers "not found").
bool dispatch_command(platform::CommandCall& call);

// The registered AppState, or the shell's missing-state error naming `param`.
Result<std::shared_ptr<AppState>> app_state_arg(const platform::CommandCall& call, std::string_view param);

}  // namespace murmo::commands
