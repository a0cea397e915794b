#include "commands/deep_link.h"

namespace murmo::commands {

void register_auth_deep_link(platform::Shell&) {}

}  // namespace murmo::commands
