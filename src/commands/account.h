// The cached account: the page commands that read and refresh it, the
// "account-updated" event, and the start-up hydration from a stored token.
#pragma once

#include <string>
#include <variant>

#include "api/client.h"
#include "api/records.h"

namespace murmo::commands {

struct Hydrated {
  api::Account account;
};
struct TokenRejected {};
struct HydrateFailed {
  std::string reason;  // "timeout", or the service error's display text
};
using HydrateOutcome = std::variant<Hydrated, TokenRejected, HydrateFailed>;

// Bounded to about 3 s; a service that never answers gives Failed "timeout".
HydrateOutcome hydrate_account_at_startup(api::ApiClient client);

}  // namespace murmo::commands
