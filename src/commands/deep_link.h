// Browser sign-in: the murmo://auth/callback deep link, parked for the page
// and announced as "oauth-callback" or "oauth-error". Main thread (the shell
// delivers deep links there); peek_pending_oauth_code on the calling thread.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace murmo::commands {

// The window whose page runs the sign-in.
inline constexpr std::string_view kSignInWindowLabel = "main";

// Registers the configured schemes and listens for the URLs the shell itself
// delivers (never for an event a page emits); a new document in the sign-in
// window ends any browser sign-in its old page had started.
void register_auth_deep_link(platform::Shell& shell);

// One delivery: `payload` is the JSON array of URL texts. A code or an error
// counts only as the first callback of the browser sign-in PendingOAuthCode
// holds open. Never fails.
void handle_auth_deep_link(platform::Shell& shell, std::string_view payload);

// Inline body: takes the parked code out (null when none is parked or its
// sign-in has ended).
void peek_pending_oauth_code_command(const platform::CommandCall& call);

// Inline body: the page gave its browser sign-in up; no code or error counts
// until the next oauth_start. Replies null.
void oauth_cancel_command(const platform::CommandCall& call);

}  // namespace murmo::commands
