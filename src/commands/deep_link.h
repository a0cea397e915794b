// Browser sign-in: the murmo://auth/callback deep link, parked for the page
// and announced as "oauth-callback" or "oauth-error". Main thread (the shell
// delivers deep links there); peek_pending_oauth_code on the calling thread.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace murmo::commands {

// Registers the configured schemes and listens for the URLs the shell itself
// delivers (never for an event a page emits).
void register_auth_deep_link(platform::Shell& shell);

// One delivery: `payload` is the JSON array of URL texts. A code is kept and
// announced only for the browser sign-in PendingOAuthCode holds open. Never fails.
void handle_auth_deep_link(platform::Shell& shell, std::string_view payload);

// Inline body: takes the parked code out (null when none is parked or its
// sign-in has ended).
void peek_pending_oauth_code_command(const platform::CommandCall& call);

}  // namespace murmo::commands
