// Browser sign-in: the murmo://auth/callback deep link, parked for the page
// and announced as "oauth-callback" or "oauth-error". Main thread (the shell
// delivers deep links there); peek_pending_oauth_code on the calling thread.
#pragma once

#include <string_view>

#include "platform/shell.h"

namespace murmo::commands {

inline constexpr std::string_view kDeepLinkLogTarget = "murmo_desktop_lib::auth_deep_link";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Registers the configured schemes and listens for delivered URLs.
void register_auth_deep_link(platform::Shell& app);

// One delivery: `payload` is the JSON array of URL texts. Never fails.
void handle_auth_deep_link(platform::Shell& app, std::string_view payload);

// Inline body: takes the parked code out (null when none is parked).
void peek_pending_oauth_code_command(const platform::CommandCall& call);

}  // namespace murmo::commands
