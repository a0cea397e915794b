// The cached account: the page commands that read and refresh it, the
// "account-updated" event, and the start-up hydration from a stored token.
// Command bodies run on runtime workers; hydration on the start-up thread.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "api/client.h"
#include "api/records.h"
#include "base/result.h"
#include "platform/shell.h"

namespace murmo::commands {

struct Hydrated {
  api::Account account;
};
struct TokenRejected {};
struct HydrateFailed {
  std::string reason;  // "timeout", or the service error's display text
};
using HydrateOutcome = std::variant<Hydrated, TokenRejected, HydrateFailed>;

inline constexpr std::chrono::milliseconds kHydrateLimit{3000};

// Bounded to about 3 s; a service that never answers gives Failed "timeout"
// and its request is abandoned.
HydrateOutcome hydrate_account_at_startup(api::ApiClient client);
// The same with another bound (tests).
HydrateOutcome hydrate_account_within(api::ApiClient client, std::chrono::milliseconds limit);

// The account's JSON as a command reply.
std::string account_to_json(api::Account account);
// "account-updated" with the account, to every window.
Result<void> emit_account_updated(platform::Shell& shell, const api::Account& account);

// After the service rejected the token during use (the recorder has cleared
// it): the cached account goes too and the pages hear "account-updated" null,
// so they ask for a sign-in. Nothing when a token is held again by then (a
// sign-in got there first). Any thread.
void forget_rejected_account(platform::Shell& shell);

// Page commands (task bodies).
void get_account_command(const platform::CommandCall& call);
void refresh_account_command(const platform::CommandCall& call);

}  // namespace murmo::commands
