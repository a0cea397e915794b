/*
 * Implements the account commands and the start-up hydration. Hydration runs fetch_account as a
 * spawned task and waits only until a deadline, then maps the result to one of three outcomes. The
 * page commands read the cached account from AppState, or refetch it under the shared client's
 * lock, store a clone and broadcast it. forget_rejected_account clears the cache only when
 * AppState is registered and no token is held.
 */
#include "commands/account.h"

#include "commands/app_state.h"

namespace murmo::commands {

HydrateOutcome hydrate_account_at_startup(api::ApiClient client) {
  return hydrate_account_within(std::move(client), kHydrateLimit);
}

HydrateOutcome hydrate_account_within(api::ApiClient client, std::chrono::milliseconds limit) {
  const auto deadline = base::Clock::now() + limit;
  base::CancellationToken abandon;
  // The client moves into the task, which can outlive this call when the deadline passes first.
  auto fetch = base::spawn([client = std::move(client), abandon] { return api::fetch_account(client, &abandon); });
  auto done = fetch.join_until(deadline);
  if (!done) {
    // The transfer is aborted at once; the task ends on its own, nobody waits.
    abandon.cancel();
    return HydrateFailed{"timeout"};
  }
  // The outer layer holds the task's own outcome; its error's message becomes the reason as is.
  if (!*done) return HydrateFailed{done->error().message()};
  api::ApiResult<api::Account>& account = **done;
  if (account) return Hydrated{std::move(*account)};
  // Only Unauthorized becomes TokenRejected; any other service error becomes display text through
  // fmt_api_error.
  if (account.error().kind == api::ApiError::Kind::Unauthorized) return TokenRejected{};
  return HydrateFailed{api::fmt_api_error(account.error())};
}

std::string account_to_json(api::Account account) {
  return api::serialize_account(account);
}

Result<void> emit_account_updated(platform::Shell& shell, const api::Account& account) {
  return shell.emit("account-updated", api::serialize_account(account));
}

void forget_rejected_account(platform::Shell& shell) {
  auto state = shell.try_state<AppState>();
  // A token held again means a sign-in has replaced the rejected one, so its account must not be
  // cleared.
  if (!state || state->api.snapshot().token) return;
  state->account.set(std::nullopt);
  (void)shell.emit("account-updated", "null");
}

void get_account_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  std::optional<api::Account> cached = (*data)->account.get();
  if (!cached) return call.resolve_null();
  call.resolve(account_to_json(std::move(*cached)));
}

void refresh_account_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  AppState& state = **data;
  api::ApiResult<api::Account> fetched = [&] {
    // Held for the whole request: other users of the client wait meanwhile.
    auto client = state.api.lock();
    return api::fetch_account(*client);
  }();
  if (!fetched) return call.reject(api::fmt_api_error(fetched.error()));
  // The cache gets a clone because *fetched is still needed for the event and the reply; it is
  // moved only at the end.
  state.account.set(api::clone_account(*fetched));
  (void)emit_account_updated(call.shell(), *fetched);
  call.resolve(account_to_json(std::move(*fetched)));
}

}  // namespace murmo::commands
