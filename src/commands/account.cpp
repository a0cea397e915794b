#include "commands/account.h"

namespace murmo::commands {

HydrateOutcome hydrate_account_at_startup(api::ApiClient) { return HydrateFailed{"not built"}; }

}  // namespace murmo::commands
