// The local stand-in service, driven through the program's own service client:
// sign-in flows, the account and the manifest.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

#include "api/client.h"
#include "api/records.h"
#include "support/dev_service.h"
#include "support/dev_service_calls.h"
#include "update/update_check.h"

namespace murmo {
namespace {

using testing::DevService;
using testing::kDevEmail;
using testing::kDevPassword;
using testing::post_json;
using testing::sign_in;
using testing::validation_fields;

// One service serves the whole suite, scripted with a full account (team, membership, plan), three
// accounts that each need a second factor and answer sign-in in a different reply form, and a
// linux entry in the version manifest.
class DevServiceSignIn : public ::testing::Test {
 protected:
  // Built once for the suite and deleted in TearDownTestSuite, so accounts registered by one test
  // stay visible to later tests.
  static void SetUpTestSuite() {
    service_ = new DevService(R"({"accounts":[
      {"id":7,"name":"Ada Lovelace","email":"ada@murmo.test","password":"correct horse","oauth":["google"],
       "team":{"id":3,"name":"Engines","owner_id":7},
       "membership":{"role":"owner","status":"active","can_manage_team":true},
       "plan":{"tier":"pro","on_pro":true,"credit_balance_cents":250}},
      {"name":"Flagged","email":"flag@murmo.test","password":"pw-flagged-1",
       "second_factor":{"code":"246810","methods":["totp","recovery_code"]}},
      {"name":"Bare","email":"bare@murmo.test","password":"pw-bare-12",
       "second_factor":{"code":"135790","reply_form":"challenge_only"}},
      {"name":"False","email":"false@murmo.test","password":"pw-false-1",
       "second_factor":{"code":"112233","reply_form":"flag_false"}}],
      "version_manifest":{"platforms":{"linux":{"version":"1.2.0","download_url":"https://dl.example/m.deb",
                                                 "released_at":"2026-01-02"}}}})");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // Every test stops at once when the service failed to start.
  void SetUp() override { ASSERT_EQ(service_->start_error(), ""); }
  // Each call gives a fresh client with no token, so tests don't share sign-in state.
  api::ApiClient client() const { return api::ApiClient(service_->base_url()); }
  static DevService* service_;
};
DevService* DevServiceSignIn::service_ = nullptr;

TEST_F(DevServiceSignIn, PasswordSignInGivesATokenThatFetchesTheScriptedAccount) {
  auto c = client();
  auto r = post_json(c, "/api/auth/desktop/login",
                     {{"device_name", "ada on box"}, {"email", kDevEmail}, {"password", kDevPassword}});
  ASSERT_TRUE(r) << api::fmt_api_error(r.error());
  // The sign-in reply parses as AuthSuccess; its token is then put on the client so the account
  // fetch below is authenticated.
  auto success = base::json::read_parsed<api::AuthSuccess>(*r);
  ASSERT_TRUE(success) << success.error().message();
  EXPECT_EQ(success->user.email, kDevEmail);
  EXPECT_EQ(success->plan.tier, "pro");

  c.token = success->token;
  auto account = api::fetch_account(c);
  ASSERT_TRUE(account) << api::fmt_api_error(account.error());
  // The id, team, membership and credit balance come from the scripted account. can_transcribe and
  // the 1800-second free allowance are not in the script, so these checks rely on values the
  // service supplies itself.
  EXPECT_EQ(account->user.id, 7u);
  ASSERT_TRUE(account->team.has_value());
  EXPECT_EQ(account->team->name, "Engines");
  ASSERT_TRUE(account->membership.has_value());
  EXPECT_TRUE(account->membership->can_transcribe);
  EXPECT_EQ(account->plan.credit_balance_cents, 250);
  EXPECT_EQ(account->usage.free_seconds_allowance, 1800u);
}

TEST_F(DevServiceSignIn, RefusedSignInsAreValidationErrorsOnTheFieldAtFault) {
  struct Case {
    const char* name;
    const char* path;
    nlohmann::json body;
    const char* field;
    // With shown left "", the text check below passes, since find("") returns 0.
    const char* shown = "";  // what the display text holds after "validation failed"
  };
  const Case cases[] = {
      // The sign-in page finds this phrase and says the e-mail and password don't match.
      {"wrong password",
       "/api/auth/desktop/login",
       {{"device_name", "d"}, {"email", kDevEmail}, {"password", "nope"}},
       "email",
       "credentials do not match"},
      {"unknown e-mail",
       "/api/auth/desktop/login",
       {{"device_name", "d"}, {"email", "who@murmo.test"}, {"password", kDevPassword}},
       "email",
       "credentials do not match"},
      {"no device name", "/api/auth/desktop/login", {{"email", kDevEmail}, {"password", kDevPassword}}, "device_name"},
      {"e-mail taken",
       "/api/auth/desktop/register",
       {{"device_name", "d"}, {"email", kDevEmail}, {"name", "A"}, {"password", "long enough"}},
       "email"},
      {"short password",
       "/api/auth/desktop/register",
       {{"device_name", "d"}, {"email", "new@murmo.test"}, {"name", "N"}, {"password", "short"}},
       "password"},
      {"unknown challenge",
       "/api/auth/desktop/login/two-factor",
       {{"device_name", "d"}, {"challenge", "c0ffee"}, {"code", "1"}, {"method", "totp"}},
       "challenge"},
      {"unknown code", "/api/auth/desktop/oauth/exchange", {{"code", "c0ffee"}}, "code"},
      {"unknown provider",
       "/api/auth/desktop/oauth/start",
       {{"device_name", "d"}, {"provider", "myspace"}},
       "provider"},
  };
  // Every case is a refused request: the error must be a Validation error naming exactly one
  // field, and its display text must start with "validation failed: ".
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = post_json(client(), tc.path, tc.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, api::ApiError::Kind::Validation);
    EXPECT_EQ(validation_fields(r.error()), std::vector<std::string>{tc.field});
    const std::string text = api::fmt_api_error(r.error());
    EXPECT_TRUE(text.starts_with("validation failed: ")) << text;
    EXPECT_NE(text.find(tc.shown), std::string::npos) << text;
  }
}

TEST_F(DevServiceSignIn, SecondFactorInEachReplyFormThenTheCodeSignsIn) {
  struct Case {
    const char* email;
    const char* password;
    const char* code;
    std::optional<bool> flag;  // "two_factor_required", absent when nothing
  };
  // The three reply forms: two_factor_required true, absent, and false; each must still parse as a
  // TwoFactorChallenge.
  const Case cases[] = {{"flag@murmo.test", "pw-flagged-1", "246810", true},
                        {"bare@murmo.test", "pw-bare-12", "135790", std::nullopt},
                        {"false@murmo.test", "pw-false-1", "112233", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.email);
    auto c = client();
    auto r =
        post_json(c, "/api/auth/desktop/login", {{"device_name", "d"}, {"email", tc.email}, {"password", tc.password}});
    ASSERT_TRUE(r);
    // The first step never hands out a token, whatever form the reply takes.
    EXPECT_FALSE(r->contains("token"));
    if (tc.flag) {
      EXPECT_EQ((*r)["two_factor_required"], *tc.flag);
    } else {
      EXPECT_FALSE(r->contains("two_factor_required"));
    }
    auto challenge = base::json::read_parsed<api::TwoFactorChallenge>(*r);
    ASSERT_TRUE(challenge) << challenge.error().message();
    ASSERT_FALSE(challenge->methods.empty());

    // A wrong code is refused on "code", and the same challenge still works with the right code
    // below, so a wrong try does not use it up.
    nlohmann::json verify = {{"challenge", challenge->challenge},
                             {"code", "000000"},
                             {"device_name", "d"},
                             {"method", challenge->methods[0]}};
    auto wrong = post_json(c, "/api/auth/desktop/login/two-factor", verify);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(validation_fields(wrong.error()), std::vector<std::string>{"code"});

    verify["code"] = tc.code;
    // Sent with send() and map_auth_response() rather than post_json(), so the success reply is
    // decoded the way the program decodes sign-in replies.
    auto req = c.request("POST", "/api/auth/desktop/login/two-factor");
    api::set_json_body(req, verify);
    auto sent = c.send(req);
    ASSERT_TRUE(sent);
    auto success = api::map_auth_response(*sent);
    ASSERT_TRUE(success) << api::fmt_api_error(success.error());
    EXPECT_EQ(success->user.email, tc.email);

    // The challenge is used up.
    auto again = post_json(c, "/api/auth/desktop/login/two-factor", verify);
    ASSERT_FALSE(again);
    // Once a challenge has signed in, the same request is refused on "challenge" rather than
    // "code".
    EXPECT_EQ(validation_fields(again.error()), std::vector<std::string>{"challenge"});
  }
}

TEST_F(DevServiceSignIn, RegisteredAccountSignsInAndStartsOnTheFreePlan) {
  auto c = client();
  auto r =
      post_json(c, "/api/auth/desktop/register",
                {{"device_name", "d"}, {"email", "grace@murmo.test"}, {"name", "Grace"}, {"password", "compilers!"}});
  ASSERT_TRUE(r) << api::fmt_api_error(r.error());
  // Registration itself returns a token; no separate sign-in is needed.
  c.token = (*r)["token"].get<std::string>();
  auto account = api::fetch_account(c);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->user.name, "Grace");
  // A new account starts on the free plan with no team.
  EXPECT_EQ(account->plan.tier, "free");
  EXPECT_FALSE(account->team.has_value());
  // A fresh client signs in with the new password, so the registered account is stored and not
  // only tokened.
  EXPECT_FALSE(sign_in(client(), "grace@murmo.test", "compilers!").empty());
}

TEST_F(DevServiceSignIn, BrowserSignInReturnsThroughTheDeepLinkWithAOneTimeCode) {
  auto c = client();
  auto start = post_json(c, "/api/auth/desktop/oauth/start", {{"device_name", "d"}, {"provider", "google"}});
  ASSERT_TRUE(start);
  auto flow = base::json::read_parsed<api::OAuthStartResponse>(*start);
  ASSERT_TRUE(flow) << flow.error().message();
  // rfind(prefix, 0) == 0 is a starts-with test: the URL must lead to the service's own authorize
  // page.
  ASSERT_EQ(flow->authorization_url.rfind(service_->base_url() + "/oauth/authorize?", 0), 0u)
      << flow->authorization_url;

  httplib::Client browser(service_->base_url());
  // Cutting the base URL off leaves the path and query for the plain HTTP client.
  auto page = browser.Get(flow->authorization_url.substr(service_->base_url().size()));
  ASSERT_TRUE(page);
  // The authorize page redirects to the program's deep link with a one-time code in its query.
  ASSERT_EQ(page->status, 302);
  std::string location = page->get_header_value("Location");
  const std::string prefix = "murmo://auth/callback?code=";
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  std::string code = location.substr(prefix.size());

  // The flow is used up: a second visit returns with an error.
  auto again = browser.Get(flow->authorization_url.substr(service_->base_url().size()));
  ASSERT_TRUE(again);
  // A second visit redirects with error=invalid_request instead of a new code.
  EXPECT_EQ(again->get_header_value("Location"), "murmo://auth/callback?error=invalid_request");

  auto req = c.request("POST", "/api/auth/desktop/oauth/exchange");
  api::set_json_body(req, {{"code", code}});
  auto sent = c.send(req);
  ASSERT_TRUE(sent);
  auto success = api::map_auth_response(*sent);
  ASSERT_TRUE(success) << api::fmt_api_error(success.error());
  EXPECT_EQ(success->user.email, kDevEmail);
  // Exchanging the same code again is refused on "code".
  auto reused = post_json(c, "/api/auth/desktop/oauth/exchange", {{"code", code}});
  ASSERT_FALSE(reused);
  EXPECT_EQ(validation_fields(reused.error()), std::vector<std::string>{"code"});
}

TEST_F(DevServiceSignIn, SignOutEndsTheTokenAndRequestsNeedTheirHeaders) {
  auto c = client();
  // sign_in() with its default account returns the token, empty on failure.
  c.token = sign_in(c);
  ASSERT_FALSE(c.token->empty());
  ASSERT_TRUE(api::fetch_account(c));

  auto out = c.send(c.request("POST", "/api/auth/desktop/logout", true));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // As the service answers: an empty body, which is a success.
  EXPECT_EQ(out->body, "");
  // map_logout_response() treats the empty body as success and gives a null JSON value.
  auto mapped = api::map_logout_response(*out);
  ASSERT_TRUE(mapped) << api::fmt_api_error(mapped.error());
  EXPECT_TRUE(mapped->is_null());
  auto after = api::fetch_account(c);
  ASSERT_FALSE(after);
  // The token no longer works: fetching the account is Unauthorized.
  EXPECT_EQ(after.error().kind, api::ApiError::Kind::Unauthorized);

  // Without "accept: application/json" the service refuses, as a reminder
  // that the program sends it on every request.
  api::HttpRequest bare = api::HttpRequest::get(api::endpoint_url(service_->base_url(), "/api/me"));
  // The request skips c.request() and goes out on the raw transport, so none of the client's own
  // headers are set.
  auto refused = c.http.send(bare);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 406);
}

TEST_F(DevServiceSignIn, UpdateCheckReadsTheScriptedManifest) {
  // The base URL is given with a trailing slash.
  auto info = update::check_for_update(service_->base_url() + "/");
  ASSERT_TRUE(info) << info.error().message();
  // Only the linux manifest entry is scripted, so on another platform no update is reported.
  if (info->platform == "linux") {
    EXPECT_TRUE(info->available);
    EXPECT_EQ(info->latest_version, "1.2.0");
    EXPECT_EQ(info->released_at, "2026-01-02");
  } else {
    EXPECT_FALSE(info->available);
  }
}

}  // namespace
}  // namespace murmo
