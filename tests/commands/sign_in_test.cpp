/*
 * Tests the sign-in and sign-out commands against a CommandRig whose scripted test server plays
 * the service. The helpers build the service's reply bodies and the account JSON a sign-in should
 * end with. expect_signed_in and expect_untouched check every place a sign-in writes: the token
 * store, the client token, recorder events, the stored account, last_email in the settings file
 * and the account-updated emit. A successful sign-in stores the token, fetches /api/me with it
 * (falling back to the reply's user and plan), records the email and ends any open browser
 * sign-in; a failed one changes none of these. rig.pending gates oauth_exchange, so only a code it
 * accepted and has not used yet reaches the server.
 */
#include "commands/sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/client.h"
#include "base/log.h"
#include "commands/deep_link.h"
#include "support/command_rig.h"

namespace murmo::commands {
namespace {

using recorder::RecorderEvent;
using testing::CommandRig;
using testing::Reply;
using Json = nlohmann::json;

// Shared by auth_success and me_body, so the fallback account and the /api/me account have the
// same user and plan.
const char kUser[] = R"({"id":7,"name":"Ada","email":"ada@murmo.example","store_transcripts":true})";
const char kPlan[] = R"({"tier":"pro","on_pro":true,"credit_balance_cents":250})";

// A sign-in success body with the given token; the user can be swapped through the default
// argument.
std::string auth_success(const std::string& token, const char* user = kUser) {
  return R"({"token":")" + token + R"(","token_id":9,"user":)" + user + R"(,"plan":)" + kPlan + "}";
}

// Unlike the sign-in reply, it adds a team, a null membership and usage figures.
std::string me_body() {
  return std::string(R"({"user":)") + kUser +
         R"(,"team":{"id":3,"name":"Lab","owner_id":7},"membership":null,"plan":)" + kPlan +
         R"(,"usage":{"free_seconds_used_this_month":60,"free_seconds_allowance":600,"remaining_free_seconds":540}})";
}

Json account_from_me() {
  // Decoding and re-serializing gives the expected JSON in the form serialize_account writes, not
  // the raw reply text.
  Json a = Json::parse(api::serialize_account(*base::json::read_text<api::Account>(me_body())));
  return a;
}

// The account a sign-in falls back to when /api/me fails.
Json fallback_account() {
  // Only user and plan are set, so team, membership and usage keep their defaults, which the
  // fallback test shows serialize as nulls and zeros.
  api::Account a;
  a.user = *base::json::read_text<api::UserSummary>(kUser);
  a.plan = *base::json::read_text<api::Plan>(kPlan);
  return Json::parse(api::serialize_account(a));
}

struct SignedIn {
  std::string token;
  Json account;
};

// Everything a finished sign-in leaves behind.
void expect_signed_in(CommandRig& rig, const SignedIn& expected, const std::string& last_email) {
  EXPECT_EQ(rig.state->token_store->load().value_or(std::nullopt), expected.token);
  EXPECT_EQ(rig.state->api.snapshot().token, expected.token);
  EXPECT_EQ(rig.recorder_events(), (std::vector<RecorderEvent>{RecorderEvent::TokenUpdated{expected.token}}));
  ASSERT_TRUE(rig.state->account.get().has_value());
  EXPECT_EQ(Json::parse(api::serialize_account(*rig.state->account.get())), expected.account);
  EXPECT_EQ(rig.settings_file()["last_email"], last_email);
  auto updates = rig.shell.emits_of("account-updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(Json::parse(updates[0].payload), expected.account);
}

// Requires no shell emits of any kind, not just the absence of account updates.
void expect_untouched(CommandRig& rig) {
  EXPECT_EQ(rig.state->token_store->load().value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(rig.state->api.snapshot().token, std::nullopt);
  EXPECT_TRUE(rig.recorder_events().empty());
  EXPECT_FALSE(rig.state->account.get().has_value());
  EXPECT_TRUE(rig.shell.emits().empty());
}

TEST(SignIn, LoginSendsTheBodyAndFinishesTheSignIn) {
  CommandRig rig;
  rig.server.script("/api/auth/desktop/login", {Reply::json(200, auth_success("tok-1"))});
  rig.server.script("/api/me", {Reply::json(200, me_body())});
  // Spaces and capitals in the email test that nothing is trimmed or lowered on the way out or on
  // the way in.
  auto answer = rig.call("login", {{"email", " Ada@Murmo.example "}, {"password", "pw"}});
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  EXPECT_EQ(answer.json(), (Json{{"kind", "account"}, {"account", account_from_me()}}));
  // The JSON comparison ignores key order, so the raw text is checked to start with kind.
  EXPECT_TRUE(answer.value->starts_with(R"({"kind":"account","account":)"));

  auto sent = rig.server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  // device_name is not among the arguments, so the command adds it itself.
  EXPECT_EQ(sent[0].body, R"({"device_name":"tester on testbox","email":" Ada@Murmo.example ","password":"pw"})");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The login request goes out without a bearer, while the following /api/me carries the new
  // token.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[1].path, "/api/me");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-1");
  // Recorded as typed: nothing trimmed or folded.
  expect_signed_in(rig, {"tok-1", account_from_me()}, " Ada@Murmo.example ");
}

TEST(SignIn, BothSecondFactorFormsAnswerTheChallengeAndOnlyRecordTheEmail) {
  // A reply with a challenge and methods counts as two-factor whatever two_factor_required holds,
  // and in both forms only the email is recorded.
  const char* replies[] = {
      R"({"two_factor_required": true, "challenge": "c", "methods": ["totp"]})",
      R"({"two_factor_required": false, "challenge": "c", "methods": ["totp"]})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    CommandRig rig;
    rig.server.script("/api/auth/desktop/login", {Reply::json(200, reply)});
    auto answer = rig.call("login", {{"email", "ada@murmo.example"}, {"password", "pw"}});
    EXPECT_EQ(answer.value, R"({"kind":"two_factor_required","challenge":"c","methods":["totp"]})");
    EXPECT_EQ(rig.settings_file()["last_email"], "ada@murmo.example");
    expect_untouched(rig);
    EXPECT_EQ(rig.server.count("/api/me"), 0u);
  }
}

// A key the reply's records do not know is skipped whatever it holds, as it is
// when the other sign-ins read their replies.
TEST(SignIn, LoginSkipsUnknownKeysWhateverTheyHold) {
  // Two hundred nested brackets; together with 1e400, a number too large for a double, these are
  // keys the reply records must skip.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Inserted at offset 1, just after the opening brace of the success body.
  const std::string reply = auth_success("tok-1").insert(1, R"("huge":1e400,"deep":)" + deep + ",");
  CommandRig rig;
  rig.server.script("/api/auth/desktop/login", {Reply::json(200, reply)});
  rig.server.script("/api/me", {Reply::json(200, me_body())});
  auto answer = rig.call("login", {{"email", "ada@murmo.example"}, {"password", "pw"}});
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  expect_signed_in(rig, {"tok-1", account_from_me()}, "ada@murmo.example");

  CommandRig second;
  second.server.script("/api/auth/desktop/login",
                       {Reply::json(200, R"({"challenge":"c","methods":["totp"],"huge":-1e400,"deep":)" + deep + "}")});
  auto challenge = second.call("login", {{"email", "ada@murmo.example"}, {"password", "pw"}});
  EXPECT_EQ(challenge.value, R"({"kind":"two_factor_required","challenge":"c","methods":["totp"]})");
}

TEST(SignIn, LoginRepliesThatDoNotDecodeAreProtocolErrors) {
  // The prefix shows which decoding was tried. A true two_factor_required, or a challenge key
  // holding a number, selects the challenge form. Anything else is read as a success, so a token
  // alone, an array or a string flag all fail there.
  struct Case {
    const char* reply;
    const char* prefix;
    bool writes_email;
  } cases[] = {
      {R"({"two_factor_required": true})", "protocol error: decode 2fa challenge: ", false},
      {R"({"challenge": 5})", "protocol error: decode 2fa challenge: ", false},
      {R"({"token": "t"})", "protocol error: decode login success: ", false},
      {R"([1,2])", "protocol error: decode login success: ", false},
      {R"({"two_factor_required": "true", "user": {}})", "protocol error: decode login success: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    CommandRig rig;
    rig.server.script("/api/auth/desktop/login", {Reply::json(200, c.reply)});
    auto answer = rig.call("login", {{"email", "e@x.example"}, {"password", "pw"}});
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.error->starts_with(c.prefix)) << *answer.error;
    // A reply that does not decode records not even the typed email.
    EXPECT_TRUE(rig.settings_file().is_null());
    expect_untouched(rig);
  }
  // The error names the missing challenge field.
  CommandRig rig;
  rig.server.script("/api/auth/desktop/login", {Reply::json(200, R"({"two_factor_required": true})")});
  auto missing = rig.call("login", {{"email", "e"}, {"password", "p"}});
  EXPECT_NE(missing.error.value_or("").find("challenge"), std::string::npos) << missing.error.value_or("");
}

TEST(SignIn, ServiceFailuresAnswerTheirTextAndChangeNothing) {
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(401, "{}"), "unauthorized \xE2\x80\x94 please sign in again"},
      {Reply::json(500, "down"), "server error: 500 Internal Server Error: down"},
      {Reply::json(422, R"({"errors":{"email":["taken"]}})"), "validation failed: taken"},
      // What a wrong password gets: the service's words follow, for the page to find.
      {Reply::json(422, R"({"message":"These credentials do not match our records.",)"
                        R"("errors":{"email":["These credentials do not match our records."]}})"),
       "validation failed: These credentials do not match our records."},
  };
  for (const Case& c : cases) {
    // All five paths answer with the same reply, so each command must turn each failure into the
    // same text.
    for (const char* command : {"login", "register", "verify_two_factor", "oauth_exchange", "oauth_start"}) {
      SCOPED_TRACE(std::string(command) + " " + c.error);
      CommandRig rig;
      rig.pending->begin();
      // Without an accepted code, oauth_exchange would stop at the gate and never reach the
      // scripted failure.
      ASSERT_TRUE(rig.pending->accept("x"));  // the code a browser sign-in of ours received
      for (const char* path :
           {"/api/auth/desktop/login", "/api/auth/desktop/register", "/api/auth/desktop/login/two-factor",
            "/api/auth/desktop/oauth/exchange", "/api/auth/desktop/oauth/start"})
        rig.server.script(path, {c.reply});
      // One argument set holds the fields of all five commands.
      Json args = {{"email", "e"},     {"password", "p"}, {"name", "n"},         {"challenge", "c"},
                   {"method", "totp"}, {"code", "x"},     {"provider", "google"}};
      EXPECT_EQ(rig.call(command, args).error, c.error);
      EXPECT_TRUE(rig.settings_file().is_null());
      expect_untouched(rig);
    }
  }
  CommandRig unreachable;
  // A port with no listener makes the request itself fail, which gives the network error prefix.
  unreachable.state->api.lock()->base_url = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  auto answer = unreachable.call("login", {{"email", "e"}, {"password", "p"}});
  ASSERT_TRUE(answer.error);
  EXPECT_TRUE(answer.error->starts_with("network error: ")) << *answer.error;
}

TEST(SignIn, VerifyAndRegisterSendTheirBodiesAndRecordTheTypedEmail) {
  CommandRig rig;
  rig.server.script("/api/auth/desktop/login/two-factor", {Reply::json(200, auth_success("tok-2"))});
  rig.server.script("/api/me", {Reply::json(200, me_body())});
  auto answer = rig.call("verify_two_factor",
                         {{"email", "typed@x.example"}, {"challenge", "ch"}, {"method", "totp"}, {"code", "123456"}});
  EXPECT_EQ(answer.json(), account_from_me());
  // The two-factor body has no email: the typed email is only recorded locally.
  EXPECT_EQ(rig.server.requests()[0].body,
            R"({"challenge":"ch","code":"123456","device_name":"tester on testbox","method":"totp"})");
  expect_signed_in(rig, {"tok-2", account_from_me()}, "typed@x.example");

  CommandRig reg;
  // A 201 counts as success for register.
  reg.server.script("/api/auth/desktop/register", {Reply::json(201, auth_success("tok-3"))});
  reg.server.script("/api/me", {Reply::json(200, me_body())});
  EXPECT_EQ(reg.call("register", {{"email", "new@x.example"}, {"password", "pw"}, {"name", "Neu"}}).json(),
            account_from_me());
  EXPECT_EQ(reg.server.requests()[0].body,
            R"({"device_name":"tester on testbox","email":"new@x.example","name":"Neu","password":"pw"})");
  expect_signed_in(reg, {"tok-3", account_from_me()}, "new@x.example");
}

// Signed in another way, the user waits for no browser: a code that comes
// later (someone else's link) must not switch the account.
TEST(SignIn, EverySuccessfulSignInEndsAnOpenBrowserSignIn) {
  struct Case {
    const char* command;
    const char* path;
    Json args;
    bool signs_in;
  };
  // Each successful sign-in ends the open browser sign-in, so the late code is refused. A 401
  // login leaves it open, so accept still returns true.
  const Case cases[] = {
      {"login", "/api/auth/desktop/login", {{"email", "a@x.example"}, {"password", "pw"}}, true},
      {"verify_two_factor",
       "/api/auth/desktop/login/two-factor",
       {{"email", "a@x.example"}, {"challenge", "ch"}, {"method", "totp"}, {"code", "123456"}},
       true},
      {"register", "/api/auth/desktop/register", {{"email", "a@x.example"}, {"password", "pw"}, {"name", "A"}}, true},
      // A refused password leaves the browser sign-in as it was.
      {"login", "/api/auth/desktop/login", {{"email", "a@x.example"}, {"password", "wrong"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.signs_in ? "" : " refused"));
    CommandRig rig;
    rig.pending->begin();
    rig.server.script(c.path, {c.signs_in ? Reply::json(200, auth_success("tok-1")) : Reply::json(401, "{}")});
    rig.server.script("/api/me", {Reply::json(200, me_body())});
    EXPECT_EQ(rig.call(c.command, c.args).error.has_value(), !c.signs_in);
    EXPECT_EQ(rig.pending->accept("late-code"), !c.signs_in);
  }
}

TEST(SignIn, AFailedAccountFetchFallsBackToTheReplysUserAndPlan) {
  // Both a server error and an unauthorized /api/me still finish the sign-in, using the user and
  // plan from the sign-in reply.
  for (int status : {500, 401}) {
    SCOPED_TRACE(status);
    CommandRig rig;
    rig.server.script("/api/auth/desktop/login", {Reply::json(200, auth_success("tok-4"))});
    rig.server.script("/api/me", {Reply::json(status, "nope")});
    auto answer = rig.call("login", {{"email", "ada@murmo.example"}, {"password", "pw"}});
    ASSERT_TRUE(answer.value) << answer.error.value_or("");
    Json account = answer.json()["account"];
    EXPECT_EQ(account, fallback_account());
    EXPECT_EQ(account["team"], nullptr);
    EXPECT_EQ(account["membership"], nullptr);
    EXPECT_EQ(account["usage"], (Json{{"free_seconds_used_this_month", 0},
                                      {"free_seconds_allowance", 0},
                                      {"remaining_free_seconds", 0},
                                      {"member_monthly_limit_seconds", nullptr},
                                      {"member_seconds_used_this_month", 0},
                                      {"member_remaining_seconds", nullptr}}));
    expect_signed_in(rig, {"tok-4", fallback_account()}, "ada@murmo.example");
  }
}

TEST(SignIn, AStoreThatRefusesTheTokenChangesNothingElse) {
  CommandRig rig;
  rig.state->api.lock()->token = "old";
  // Makes the token store's write fail; the code is only passed through.
  rig.vault->fail(testing::MemoryVault::Op::Write, 1312);
  rig.server.script("/api/auth/desktop/login", {Reply::json(200, auth_success("tok-5"))});
  rig.server.script("/api/me", {Reply::json(200, me_body())});
  auto answer = rig.call("login", {{"email", "e@x.example"}, {"password", "pw"}});
  ASSERT_TRUE(answer.error);
  // Saving again gives the store's own error text to compare with the answer.
  auto refused = rig.state->token_store->save("t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(*answer.error, refused.error().message());
  // The client keeps its old token and /api/me is never called, so the token is saved before
  // anything else changes.
  EXPECT_EQ(rig.state->api.snapshot().token, "old");
  EXPECT_TRUE(rig.recorder_events().empty());
  EXPECT_FALSE(rig.state->account.get().has_value());
  EXPECT_TRUE(rig.settings_file().is_null());
  EXPECT_TRUE(rig.shell.emits().empty());
  EXPECT_EQ(rig.server.count("/api/me"), 0u);
}

TEST(SignIn, OAuthStartAnswersTheReplyAndStoresNothing) {
  CommandRig rig;
  rig.server.script(
      "/api/auth/desktop/oauth/start",
      {Reply::json(200,
                   R"({"authorization_url":"https://id.example/a?x=1","flow_id":"f","expires_in":600,"more":1})")});
  // The answer keeps only the three known keys, dropping "more".
  auto answer = rig.call("oauth_start", {{"provider", "google"}});
  EXPECT_EQ(answer.value, R"({"authorization_url":"https://id.example/a?x=1","flow_id":"f","expires_in":600})");
  EXPECT_EQ(rig.server.requests()[0].body, R"({"device_name":"tester on testbox","provider":"google"})");
  // Opening the authorization URL is left to the caller; the command opens nothing itself.
  EXPECT_TRUE(rig.shell.opened_urls().empty());
  expect_untouched(rig);
  EXPECT_TRUE(rig.settings_file().is_null());

  // A reply without authorization_url fails as a protocol error.
  rig.server.script("/api/auth/desktop/oauth/start", {Reply::json(200, R"({"flow_id":"f"})")});
  auto bad = rig.call("oauth_start", {{"provider", "google"}});
  ASSERT_TRUE(bad.error);
  EXPECT_TRUE(bad.error->starts_with("protocol error: decode response: ")) << *bad.error;
}

TEST(SignIn, OAuthExchangeRecordsTheEmailOfTheReplyAndUsesTheCodeUp) {
  CommandRig rig;
  rig.server.script(
      "/api/auth/desktop/oauth/start",
      {Reply::json(200, R"({"authorization_url":"https://id.example/a","flow_id":"f","expires_in":600})")});
  // Starting the flow begins the pending browser sign-in, and the deep link handler then accepts
  // code-1 for it.
  ASSERT_FALSE(rig.call("oauth_start", {{"provider", "google"}}).error);
  commands::register_auth_deep_link(rig.shell);
  rig.shell.deliver_deep_links(R"(["murmo://auth/callback?code=code-1"])");
  // Clearing the shell records lets expect_signed_in count only the emits of the exchange.
  rig.shell.clear_records();
  rig.server.script("/api/auth/desktop/oauth/exchange", {Reply::json(200, auth_success("tok-6"))});
  rig.server.script("/api/me", {Reply::json(200, me_body())});
  EXPECT_EQ(rig.call("oauth_exchange", {{"code", "code-1"}}).json(), account_from_me());
  // Request 0 was oauth_start, so the exchange is request 1, and it sends only the code.
  EXPECT_EQ(rig.server.requests()[1].body, R"({"code":"code-1"})");
  // No email was typed, so last_email comes from the user in the reply.
  expect_signed_in(rig, {"tok-6", account_from_me()}, "ada@murmo.example");
  // Exchanged once: a later sign-in page finds nothing to exchange again.
  EXPECT_EQ(rig.call("peek_pending_oauth_code").value, "null");
}

// A code that no browser sign-in of this program received is never sent: it
// may be another account's, minted by whoever opened the link.
TEST(SignIn, OAuthExchangeRefusesACodeNoBrowserSignInOfOursReceived) {
  // Each case ends with a code that was never accepted, never accepted by a started sign-in, or
  // given up with oauth_cancel, and each must be refused before any request.
  struct Case {
    const char* name;
    bool started;
    std::vector<std::string> delivered;
    std::string exchanged;
    bool given_up = false;  // the page left the browser sign-in after the codes came
  };
  const Case cases[] = {
      {"never started, page asks anyway", false, {}, "code-x"},
      {"never started, link opened", false, {"code-x"}, "code-x"},
      {"started, no code came", true, {}, "code-x"},
      {"started, another code came", true, {"code-1"}, "code-x"},
      {"started, its code came, the page gave up", true, {"code-x"}, "code-x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    if (c.started) rig.pending->begin();
    // accept's result is ignored because it may refuse when no sign-in was started.
    for (const auto& code : c.delivered) (void)rig.pending->accept(code);
    if (c.given_up) {
      EXPECT_EQ(rig.call("oauth_cancel").value, "null");
    }
    rig.server.script("/api/auth/desktop/oauth/exchange", {Reply::json(200, auth_success("tok-6"))});
    auto answer = rig.call("oauth_exchange", {{"code", c.exchanged}});
    EXPECT_EQ(answer.error, std::string(kNoBrowserSignInText));
    EXPECT_EQ(rig.server.count("/api/auth/desktop/oauth/exchange"), 0u);
    expect_untouched(rig);
  }
  // The same code twice: the second is refused.
  CommandRig rig;
  rig.pending->begin();
  ASSERT_TRUE(rig.pending->accept("once"));
  // The scripted 500 makes the first exchange fail after the code was sent, and that failure still
  // uses the code up.
  rig.server.script("/api/auth/desktop/oauth/exchange", {Reply::json(500, "{}"), Reply::json(200, auth_success("t"))});
  EXPECT_TRUE(rig.call("oauth_exchange", {{"code", "once"}}).error);
  // The second attempt is refused locally, as the server count of 1 confirms.
  EXPECT_EQ(rig.call("oauth_exchange", {{"code", "once"}}).error, std::string(kNoBrowserSignInText));
  EXPECT_EQ(rig.server.count("/api/auth/desktop/oauth/exchange"), 1u);
}

TEST(SignOut, SignsOutLocallyWhateverTheServiceSays) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: unreachable
    // Counts only log lines with this exact message.
    int decode_errors = 0;       // "decode response failed" lines
  } cases[] = {{"accepted", Reply::json(204, "")},
               // The service's usual answer: an empty success is no decoding failure.
               {"accepted, empty 200", Reply::json(200, "")},
               {"accepted with a body", Reply::json(200, R"({"ok":true})")},
               {"accepted, not JSON", Reply::json(200, "<html>"), 1},
               {"refused", Reply::json(500, "x")},
               {"unreachable", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the rig so it captures the rig's log records too.
    base::log::Capture logged;
    CommandRig rig;
    // Signs the rig in with a token, an account and a last_email, so the test can show what logout
    // clears and what it keeps.
    rig.sign_in_locally("tok-7");
    rig.state->account.set(*base::json::read_text<api::Account>(me_body()));
    rig.state->settings.write()->last_email = "kept@x.example";
    if (c.reply)
      rig.server.script("/api/auth/desktop/logout", {*c.reply});
    else
      rig.state->api.lock()->base_url = "http://127.0.0.1:" + std::to_string(testing::unused_port());
    // Logout answers null whether the service accepts it, fails, answers non-JSON or cannot be
    // reached.
    EXPECT_EQ(rig.call("logout").value, "null");
    if (c.reply) {
      ASSERT_EQ(rig.server.count("/api/auth/desktop/logout"), 1u);
      auto sent = rig.server.requests()[0];
      EXPECT_EQ(sent.method, "POST");
      EXPECT_EQ(sent.header("authorization"), "Bearer tok-7");
      // Logout is a POST with the bearer and an empty body.
      EXPECT_EQ(sent.body, "");
    }
    // With value_or("x"), a failed load cannot pass as "no token".
    EXPECT_EQ(rig.state->token_store->load().value_or("x"), std::nullopt);
    EXPECT_EQ(rig.state->api.snapshot().token, std::nullopt);
    EXPECT_FALSE(rig.state->account.get().has_value());
    EXPECT_EQ(rig.recorder_events(), (std::vector<RecorderEvent>{RecorderEvent::TokenUpdated{std::nullopt}}));
    auto updates = rig.shell.emits_of("account-updated");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload, "null");
    // last_email survives a sign-out.
    EXPECT_EQ(rig.state->settings.get().last_email, "kept@x.example");
    auto records = logged.records();
    // Only a 200 with a body that is not JSON is logged as a decoding failure; empty bodies and
    // refusals are not.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const base::log::Record& r) { return r.message == "decode response failed"; }),
              c.decode_errors);
  }
}

TEST(SignOut, WhileSignedOutSendsNothingAndStillClears) {
  CommandRig rig;
  // The failing remove still counts as an attempt, and logout answers null anyway.
  rig.vault->fail(testing::MemoryVault::Op::Remove, 5);  // a failing delete is ignored too
  EXPECT_EQ(rig.call("logout").value, "null");
  // With no token, nothing is sent to the service, yet the store is still cleared and the update
  // still emitted.
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_EQ(rig.vault->calls(testing::MemoryVault::Op::Remove), 1u);
  EXPECT_EQ(rig.shell.emits_of("account-updated").size(), 1u);
}

}  // namespace
}  // namespace murmo::commands
