// Browser sign-in: the murmo://auth/callback deep link, parked for the page
// and announced as "oauth-callback" or "oauth-error". Main thread.
#pragma once

#include "platform/shell.h"

namespace murmo::commands {

// Registers the configured schemes and listens for delivered URLs.
void register_auth_deep_link(platform::Shell& app);

}  // namespace murmo::commands
