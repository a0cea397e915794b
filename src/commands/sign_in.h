// Signing in and out of the service account: the page commands login,
// verify_two_factor, register, oauth_start, oauth_exchange and logout, and the
// common tail of every sign-in. Task bodies: runtime workers, any number at once.
#pragma once

#include <string>
#include <string_view>

#include "api/records.h"
#include "base/result.h"
#include "commands/app_state.h"
#include "platform/shell.h"

namespace murmo::commands {

// oauth_exchange's answer for a code that no open browser sign-in of ours
// received; the sign-in page reads "expired" as "start again".
inline constexpr std::string_view kNoBrowserSignInText =
    "this browser sign-in has expired or was not started here; start it again";

// Stores the token, hands it to the client and the recorder, fetches and caches
// the account (the reply's user and plan when that fetch fails), records
// `email` as last_email and announces the account. Fails only when the token
// store refuses the token, and then changes nothing.
Result<api::Account> finish_sign_in(platform::Shell& shell, AppState& state, const api::AuthSuccess& success,
                                    std::string_view email);

void login_command(const platform::CommandCall& call);
void verify_two_factor_command(const platform::CommandCall& call);
void register_command(const platform::CommandCall& call);
void oauth_start_command(const platform::CommandCall& call);
void oauth_exchange_command(const platform::CommandCall& call);
void logout_command(const platform::CommandCall& call);

}  // namespace murmo::commands
