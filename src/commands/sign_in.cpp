/*
 * Signs the user in and out through the service's desktop auth endpoints. Each command reads its
 * arguments and POSTs with a snapshot of the shared client. On an accepted reply it runs
 * finish_sign_in, which stores the token, hands it to the client and the recorder, caches the
 * account, records the last e-mail and emits the account. Browser sign-in is gated by
 * PendingOAuthCode: oauth_start opens it after the service accepts, oauth_exchange sends a code
 * only if that code claims it, and any completed sign-in closes it.
 */
#include "commands/sign_in.h"

#include <array>

#include "api/client.h"
#include "base/json.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "commands/account.h"
#include "commands/app_state.h"

namespace murmo::commands {
namespace {

// Snapshot of the client, then a POST without holding its lock.
api::ApiResult<api::HttpResponse> post(const AppState& state, std::string_view path, const nlohmann::json& body) {
  const api::ApiClient client = state.api.snapshot();
  // The request is built from the copy, so it carries the token and base URL as they were at the
  // snapshot.
  api::HttpRequest request = client.request("POST", path);
  api::set_json_body(request, body);
  return client.send(request);
}

void record_last_email(AppState& state, std::string_view email) {
  // The save's result is ignored: a failed save leaves last_email changed in memory only.
  auto settings = state.settings.write();
  settings->last_email = std::string(email);
  // Held across the save so that two writers cannot interleave their files.
  (void)settings::save_settings(*settings, state.settings_path);
}

// The reply asks for a second factor: a top-level "two_factor_required": true,
// or any "challenge" member at all.
bool asks_second_factor(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  // Example: {"two_factor_required": false, "challenge": "c"} still asks, because the challenge
  // member alone is enough; a reply that is not an object never asks.
  if (auto it = reply.find("two_factor_required"); it != reply.end() && *it == true) return true;
  return reply.contains("challenge");
}

std::string login_outcome_json(const api::TwoFactorChallenge& challenge) {
  // Answered to login when a second factor is needed; no token has been stored at this point.
  std::string out;
  base::json::ObjectWriter(out)
      .field("kind", "two_factor_required")
      .field("challenge", challenge.challenge)
      .field("methods", challenge.methods)
      .close();
  return out;
}

std::string login_outcome_json(const api::Account& account) {
  std::string out;
  // The account's JSON is inserted as raw text under "account", so it is not quoted a second time.
  base::json::ObjectWriter(out).field("kind", "account").raw("account", api::serialize_account(account)).close();
  return out;
}

// Reads the call's text arguments in order; false (the call answered) on the first that is wrong.
template <std::size_t N>
bool read_texts(const platform::CommandCall& call, const std::array<std::string_view, N>& keys,
                std::array<std::string, N>& out) {
  // Arguments are read in the order of the keys, and the first missing or wrong one rejects the
  // call, so the later keys are not read.
  for (std::size_t i = 0; i < N; ++i) {
    auto value = call.string_arg(keys[i]);
    if (!value) {
      call.reject(value.error().message());
      return false;
    }
    out[i] = std::move(*value);
  }
  return true;
}

// An accepted sign-in reply finished into the reply of the command.
void finish_and_reply(const platform::CommandCall& call, AppState& state, const api::ApiResult<api::HttpResponse>& sent,
                      std::string_view email_arg, bool email_from_reply) {
  // A transport failure, and then a reply not accepted as a sign-in, each reject with the API
  // error's text.
  if (!sent) return call.reject(api::fmt_api_error(sent.error()));
  auto success = api::map_auth_response(*sent);
  if (!success) return call.reject(api::fmt_api_error(success.error()));
  // The OAuth exchange takes the address from the reply's user; the other commands use the
  // argument the page sent.
  const std::string email = email_from_reply ? success->user.email : std::string(email_arg);
  auto account = finish_sign_in(call.shell(), state, *success, email);
  if (!account) return call.reject(account.error().message());
  // These commands answer with the bare account JSON, unlike login, whose answer is wrapped with a
  // kind.
  call.resolve(account_to_json(std::move(*account)));
}

}  // namespace

Result<api::Account> finish_sign_in(platform::Shell& shell, AppState& state, const api::AuthSuccess& success,
                                    std::string_view email) {
  // The token is stored first; if the store refuses it, the call returns before the client, the
  // recorder or the cache change.
  if (auto saved = state.token_store->save(success.token); !saved) return std::unexpected(saved.error());
  // Signed in: a browser sign-in still open would take a later code for
  // another account.
  if (auto pending = shell.try_state<PendingOAuthCode>()) pending->end();
  // The lock is taken only for this assignment and released at the end of the statement.
  state.api.lock()->token = success.token;
  (void)state.recorder_tx.send(recorder::RecorderEvent::TokenUpdated{success.token});

  // Starts from the reply's user and plan, so a failed fetch still gives an account.
  api::Account account;
  account.user = success.user;
  account.plan = success.plan;
  {
    auto client = state.api.lock();
    // The client lock is held through the fetch, so the fetch uses the token set just above.
    if (auto fetched = api::fetch_account(*client)) account = std::move(*fetched);
  }
  // A clone goes into the shared cache, and the original is returned to the caller.
  state.account.set(api::clone_account(account));
  record_last_email(state, email);
  (void)emit_account_updated(shell, account);
  return account;
}

void login_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  std::array<std::string, 2> args;
  // When read_texts returns false it has already answered the call.
  if (!read_texts<2>(call, {"email", "password"}, args)) return;
  auto& [email, password] = args;
  AppState& state = **data;

  auto sent = post(state, "/api/auth/desktop/login",
                   {{"device_name", state.device_name}, {"email", email}, {"password", password}});
  if (!sent) return call.reject(api::fmt_api_error(sent.error()));
  auto reply = api::map_api_response(*sent);
  if (!reply) return call.reject(api::fmt_api_error(reply.error()));

  // The second-factor check runs before a success is decoded, so a reply that carries both a
  // challenge and a token is treated as a challenge.
  if (asks_second_factor(*reply)) {
    auto challenge = base::json::read_parsed<api::TwoFactorChallenge>(*reply);
    if (!challenge)
      return call.reject(
          api::fmt_api_error(api::ApiError::protocol("decode 2fa challenge: " + challenge.error().message())));
    // The e-mail is recorded here already, though no token is stored until verify_two_factor
    // succeeds.
    record_last_email(state, email);
    return call.resolve(login_outcome_json(*challenge));
  }
  auto success = base::json::read_parsed<api::AuthSuccess>(*reply);
  if (!success)
    return call.reject(
        api::fmt_api_error(api::ApiError::protocol("decode login success: " + success.error().message())));
  // Unlike the other sign-in commands, login wraps its answer as {"kind":"account",...} to tell it
  // apart from the challenge answer.
  auto account = finish_sign_in(call.shell(), state, *success, email);
  if (!account) return call.reject(account.error().message());
  call.resolve(login_outcome_json(*account));
}

void verify_two_factor_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  std::array<std::string, 4> args;
  if (!read_texts<4>(call, {"email", "challenge", "method", "code"}, args)) return;
  auto& [email, challenge, method, code] = args;
  AppState& state = **data;
  // The e-mail address is only recorded, never sent.
  auto sent = post(state, "/api/auth/desktop/login/two-factor",
                   {{"challenge", challenge}, {"code", code}, {"device_name", state.device_name}, {"method", method}});
  finish_and_reply(call, state, sent, email, false);
}

void register_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  std::array<std::string, 3> args;
  if (!read_texts<3>(call, {"email", "password", "name"}, args)) return;
  auto& [email, password, name] = args;
  AppState& state = **data;
  auto sent = post(state, "/api/auth/desktop/register",
                   {{"device_name", state.device_name}, {"email", email}, {"name", name}, {"password", password}});
  finish_and_reply(call, state, sent, email, false);
}

void oauth_start_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  auto provider = call.string_arg("provider");
  if (!provider) return call.reject(provider.error().message());
  AppState& state = **data;
  auto sent =
      post(state, "/api/auth/desktop/oauth/start", {{"device_name", state.device_name}, {"provider", *provider}});
  if (!sent) return call.reject(api::fmt_api_error(sent.error()));
  auto started = api::map_record_response<api::OAuthStartResponse>(*sent);
  // Past this check the service has accepted the start, and only then is the browser sign-in
  // opened. Without a registered PendingOAuthCode none is opened, so a later exchange is refused.
  if (!started) return call.reject(api::fmt_api_error(started.error()));
  // From now on one code may come back through the deep link.
  if (auto pending = call.shell().try_state<PendingOAuthCode>()) pending->begin();
  call.resolve(api::serialize_oauth_start(*started));
}

void oauth_exchange_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  auto code = call.string_arg("code");
  if (!code) return call.reject(code.error().message());
  AppState& state = **data;
  // Only the one code that came back for our own browser sign-in is sent.
  auto pending = call.shell().try_state<PendingOAuthCode>();
  // A missing registry entry and a code that does not claim are handled alike: refused without
  // contacting the service.
  if (!pending || !pending->claim(*code)) {
    base::log::warn(base::log::target::kCommands, "oauth_exchange: no browser sign-in waiting for this code, refused");
    return call.reject(std::string(kNoBrowserSignInText));
  }
  auto sent = post(state, "/api/auth/desktop/oauth/exchange", {{"code", *code}});
  // The address comes from the service's reply: the user typed none.
  finish_and_reply(call, state, sent, "", true);
}

void logout_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  AppState& state = **data;
  // Every step is best effort: the user is signed out locally whatever the service says.
  const api::ApiClient client = state.api.snapshot();
  // The service is told only when a token is held; its reply, or a failed send, changes nothing
  // below.
  if (client.token) {
    if (auto sent = client.send(client.request("POST", "/api/auth/desktop/logout", true)))
      (void)api::map_logout_response(*sent);
  }
  (void)state.token_store->delete_token();
  // Local sign-out follows in order: the stored token, the client token, the cached account, then
  // the recorder and every page through "account-updated" with a null payload.
  state.api.lock()->token.reset();
  state.account.set(std::nullopt);
  (void)state.recorder_tx.send(recorder::RecorderEvent::TokenUpdated{std::nullopt});
  (void)call.shell().emit("account-updated", "null");
  // Always resolves null once reached.
  call.resolve_null();
}

}  // namespace murmo::commands
