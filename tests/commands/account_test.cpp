/*
 * Tests the account commands through CommandRig, which pairs a shell with a scripted HTTP server
 * and an app state. get_account answers from the cache. refresh_account fetches /api/me with the
 * bearer token, stores the result and emits account-updated; on failure it leaves the cache, the
 * token and the stored token alone. The Hydration tests call hydrate_account_at_startup directly
 * and map each kind of reply, including one that never arrives, to Hydrated, TokenRejected or
 * HydrateFailed.
 */
#include "commands/account.h"

#include <gtest/gtest.h>

#include "support/command_rig.h"

namespace murmo::commands {
namespace {

using testing::CommandRig;
using testing::Reply;
using Json = nlohmann::json;

const char kMe[] =
    R"({"user":{"id":1,"name":"A","email":"a@x.example"},"plan":{"tier":"free"},)"
    R"("usage":{"free_seconds_used_this_month":1,"free_seconds_allowance":2,"remaining_free_seconds":1}})";

// Parses and re-serializes a body, so the expected text has the same key order and spacing as the
// commands' output.
std::string canonical(const char* body) {
  return api::serialize_account(*base::json::read_text<api::Account>(body));
}

TEST(AccountCache, GetAccountAnswersTheCacheOrNull) {
  CommandRig rig;
  // With nothing cached, the answer is JSON null.
  EXPECT_EQ(rig.call("get_account").value, "null");
  rig.state->account.set(*base::json::read_text<api::Account>(kMe));
  EXPECT_EQ(rig.call("get_account").value, canonical(kMe));
  // Answered from memory, so there is no request and no event.
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_TRUE(rig.shell.emits().empty());
}

TEST(AccountCache, RefreshWhileSignedOutSendsNothing) {
  CommandRig rig;
  // Without a token, the command fails before any request and leaves the cache empty.
  EXPECT_EQ(rig.call("refresh_account").error, "unauthorized \xE2\x80\x94 please sign in again");
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_FALSE(rig.state->account.get().has_value());
}

TEST(AccountCache, RefreshStoresAndAnnouncesBeforeItAnswers) {
  CommandRig rig;
  rig.sign_in_locally("tok");
  rig.server.script("/api/me", {Reply::json(200, kMe)});
  auto answer = rig.call("refresh_account");
  EXPECT_EQ(answer.value, canonical(kMe));
  // Exactly one account-updated event, carrying the same text as the answer.
  auto updates = rig.shell.emits_of("account-updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].payload, canonical(kMe));
  EXPECT_EQ(api::serialize_account(*rig.state->account.get()), canonical(kMe));
  EXPECT_EQ(rig.server.requests()[0].header("authorization"), "Bearer tok");
}

TEST(AccountCache, AFailedRefreshKeepsTheCacheAndTheToken) {
  // Even a 401 here does not sign out: the token in memory and the one in the token store both
  // stay.
  for (int status : {500, 401}) {
    SCOPED_TRACE(status);
    CommandRig rig;
    rig.sign_in_locally("tok");
    rig.state->account.set(*base::json::read_text<api::Account>(kMe));
    // The body is plain text, which appears at the end of the 500 error message.
    rig.server.script("/api/me", {Reply::json(status, "busy")});
    auto answer = rig.call("refresh_account");
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, status == 500 ? "server error: 500 Internal Server Error: busy"
                                           : "unauthorized \xE2\x80\x94 please sign in again");
    EXPECT_EQ(api::serialize_account(*rig.state->account.get()), canonical(kMe));
    EXPECT_EQ(rig.state->api.snapshot().token, "tok");
    EXPECT_EQ(rig.state->token_store->load().value_or(std::nullopt), "tok");
    EXPECT_TRUE(rig.shell.emits().empty());
  }
}

TEST(Hydration, OutcomesByReply) {
  testing::TestHttpServer server;
  api::ApiClient client(server.url(""));
  // The same client is reused; each case scripts /api/me again before calling.
  client.token = "tok";

  server.script("/api/me", {Reply::json(200, kMe)});
  auto hydrated = hydrate_account_at_startup(client);
  ASSERT_TRUE(std::holds_alternative<Hydrated>(hydrated));
  EXPECT_EQ(api::serialize_account(std::get<Hydrated>(hydrated).account), canonical(kMe));

  server.script("/api/me", {Reply::json(401, "{}")});
  EXPECT_TRUE(std::holds_alternative<TokenRejected>(hydrate_account_at_startup(client)));

  server.script("/api/me", {Reply::json(500, "oops")});
  auto failed = hydrate_account_at_startup(client);
  ASSERT_TRUE(std::holds_alternative<HydrateFailed>(failed));
  EXPECT_EQ(std::get<HydrateFailed>(failed).reason, "server error: 500 Internal Server Error: oops");

  testing::ClosingServer closing;
  // The copy keeps the token but points at a server that closes the connection, which gives a
  // network error.
  api::ApiClient dropped = client;
  dropped.base_url = closing.url();
  auto network = hydrate_account_at_startup(dropped);
  ASSERT_TRUE(std::holds_alternative<HydrateFailed>(network));
  EXPECT_TRUE(std::get<HydrateFailed>(network).reason.starts_with("network error: "));
}

TEST(Hydration, AServiceThatNeverAnswersIsAbandonedAtTheBound) {
  testing::TestHttpServer server;
  base::CancellationToken never;
  // The reply is held on a token that is cancelled only at the end, so the request gets no answer
  // within the bound.
  server.script("/api/me", {Reply::json(200, kMe).held(never)});
  api::ApiClient client(server.url(""));
  client.token = "tok";
  const auto started = base::Clock::now();
  auto outcome = hydrate_account_at_startup(client);
  const auto took = base::Clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<HydrateFailed>(outcome));
  EXPECT_EQ(std::get<HydrateFailed>(outcome).reason, "timeout");
  // The 2900 to 3500 ms window brackets the bound with room for scheduling. The single request
  // counted below shows there was no retry.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_EQ(server.count("/api/me"), 1u);
  // Cancels the token the reply was held on before the server goes out of scope.
  never.cancel();
}

}  // namespace
}  // namespace murmo::commands
