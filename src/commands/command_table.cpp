#include "commands/command_table.h"

namespace murmo::commands {

bool dispatch_command(platform::CommandCall&) { return false; }

Result<std::shared_ptr<AppState>> app_state_arg(const platform::CommandCall& call, std::string_view param) {
  return call.state<AppState>(param);
}

}  // namespace murmo::commands
