// The local stand-in service, driven through the program's own service client
// and upload: sign-in flows, the account, the manifest, the upload form, and
// real recognition of synthetic speech.
#include "support/dev_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include "api/client.h"
#include "api/multipart.h"
#include "api/upload.h"
#include "audio/mp3.h"
#include "recognizer.h"
#include "support/temp_dir.h"
#include "update/update_check.h"
#include "voice_gate.h"

namespace murmo {
namespace {

using testing::DevService;
using testing::kDevEmail;
using testing::kDevPassword;

const std::vector<std::string> kSentences = {
    "please send the report to the team by friday",
    "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",
    "open the window before the meeting starts",
};

api::ApiResult<nlohmann::json> post_json(const api::ApiClient& client, const std::string& path,
                                         const nlohmann::json& body) {
  auto req = client.request("POST", path);
  api::set_json_body(req, body);
  auto sent = client.send(req);
  if (!sent) return std::unexpected(sent.error());
  return api::map_api_response(*sent);
}

// The field names of a Validation error.
std::vector<std::string> fields(const api::ApiError& e) {
  std::vector<std::string> out;
  for (const auto& [f, m] : e.errors) out.push_back(f);
  return out;
}

std::string sign_in(const api::ApiClient& client, const std::string& email = kDevEmail,
                    const std::string& password = kDevPassword) {
  auto r = post_json(client, "/api/auth/desktop/login",
                     {{"device_name", "tester on box"}, {"email", email}, {"password", password}});
  if (!r || !r->contains("token")) return "";
  return (*r)["token"].get<std::string>();
}

// With a state file the service remembers, across a restart, the accounts
// registered with it, the tokens it handed out (until signed out) and usage.
TEST(DevServiceState, AccountsAndTokensOutlastARestart) {
  testing::TempDir dir;
  const std::vector<std::string> options = {"--state", dir.file("service-state.json")};
  std::string ada, fresh, gone;
  {
    DevService first(testing::default_accounts_json(), {}, options);
    ASSERT_EQ(first.start_error(), "");
    api::ApiClient client(first.base_url());
    ada = sign_in(client);
    gone = sign_in(client);
    auto made =
        post_json(client, "/api/auth/desktop/register",
                  {{"device_name", "d"}, {"email", "new@murmo.test"}, {"name", "New"}, {"password", "long enough"}});
    ASSERT_TRUE(made) << api::fmt_api_error(made.error());
    fresh = (*made)["token"].get<std::string>();
    client.token = gone;
    auto out = client.send(client.request("POST", "/api/auth/desktop/logout", true));
    ASSERT_TRUE(out && out->status == 200);
  }
  DevService second(testing::default_accounts_json(), {}, options);
  ASSERT_EQ(second.start_error(), "");
  api::ApiClient client(second.base_url());
  struct Case {
    std::string token;
    std::optional<std::string> email;  // none: refused
  } cases[] = {{ada, kDevEmail}, {fresh, "new@murmo.test"}, {gone, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.value_or("signed out"));
    ASSERT_FALSE(c.token.empty());
    client.token = c.token;
    auto account = api::fetch_account(client);
    if (c.email) {
      ASSERT_TRUE(account) << api::fmt_api_error(account.error());
      EXPECT_EQ(account->user.email, *c.email);
    } else {
      EXPECT_FALSE(account);
    }
  }
  client.token.reset();
  EXPECT_FALSE(sign_in(client, "new@murmo.test", "long enough").empty());
}

class DevServiceSignIn : public ::testing::Test {
 protected:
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
  void SetUp() override { ASSERT_EQ(service_->start_error(), ""); }
  api::ApiClient client() const { return api::ApiClient(service_->base_url()); }
  static DevService* service_;
};
DevService* DevServiceSignIn::service_ = nullptr;

TEST_F(DevServiceSignIn, PasswordSignInGivesATokenThatFetchesTheScriptedAccount) {
  auto c = client();
  auto r = post_json(c, "/api/auth/desktop/login",
                     {{"device_name", "ada on box"}, {"email", kDevEmail}, {"password", kDevPassword}});
  ASSERT_TRUE(r) << api::fmt_api_error(r.error());
  auto success = json::read_parsed<api::AuthSuccess>(*r);
  ASSERT_TRUE(success) << success.error().message();
  EXPECT_EQ(success->user.email, kDevEmail);
  EXPECT_EQ(success->plan.tier, "pro");

  c.token = success->token;
  auto account = api::fetch_account(c);
  ASSERT_TRUE(account) << api::fmt_api_error(account.error());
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
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = post_json(client(), tc.path, tc.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, api::ApiError::Kind::Validation);
    EXPECT_EQ(fields(r.error()), std::vector<std::string>{tc.field});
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
  const Case cases[] = {{"flag@murmo.test", "pw-flagged-1", "246810", true},
                        {"bare@murmo.test", "pw-bare-12", "135790", std::nullopt},
                        {"false@murmo.test", "pw-false-1", "112233", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.email);
    auto c = client();
    auto r =
        post_json(c, "/api/auth/desktop/login", {{"device_name", "d"}, {"email", tc.email}, {"password", tc.password}});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains("token"));
    if (tc.flag) {
      EXPECT_EQ((*r)["two_factor_required"], *tc.flag);
    } else {
      EXPECT_FALSE(r->contains("two_factor_required"));
    }
    auto challenge = json::read_parsed<api::TwoFactorChallenge>(*r);
    ASSERT_TRUE(challenge) << challenge.error().message();
    ASSERT_FALSE(challenge->methods.empty());

    nlohmann::json verify = {{"challenge", challenge->challenge},
                             {"code", "000000"},
                             {"device_name", "d"},
                             {"method", challenge->methods[0]}};
    auto wrong = post_json(c, "/api/auth/desktop/login/two-factor", verify);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(fields(wrong.error()), std::vector<std::string>{"code"});

    verify["code"] = tc.code;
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
    EXPECT_EQ(fields(again.error()), std::vector<std::string>{"challenge"});
  }
}

TEST_F(DevServiceSignIn, RegisteredAccountSignsInAndStartsOnTheFreePlan) {
  auto c = client();
  auto r =
      post_json(c, "/api/auth/desktop/register",
                {{"device_name", "d"}, {"email", "grace@murmo.test"}, {"name", "Grace"}, {"password", "compilers!"}});
  ASSERT_TRUE(r) << api::fmt_api_error(r.error());
  c.token = (*r)["token"].get<std::string>();
  auto account = api::fetch_account(c);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->user.name, "Grace");
  EXPECT_EQ(account->plan.tier, "free");
  EXPECT_FALSE(account->team.has_value());
  EXPECT_FALSE(sign_in(client(), "grace@murmo.test", "compilers!").empty());
}

TEST_F(DevServiceSignIn, BrowserSignInReturnsThroughTheDeepLinkWithAOneTimeCode) {
  auto c = client();
  auto start = post_json(c, "/api/auth/desktop/oauth/start", {{"device_name", "d"}, {"provider", "google"}});
  ASSERT_TRUE(start);
  auto flow = json::read_parsed<api::OAuthStartResponse>(*start);
  ASSERT_TRUE(flow) << flow.error().message();
  ASSERT_EQ(flow->authorization_url.rfind(service_->base_url() + "/oauth/authorize?", 0), 0u)
      << flow->authorization_url;

  httplib::Client browser(service_->base_url());
  auto page = browser.Get(flow->authorization_url.substr(service_->base_url().size()));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 302);
  std::string location = page->get_header_value("Location");
  const std::string prefix = "murmo://auth/callback?code=";
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  std::string code = location.substr(prefix.size());

  // The flow is used up: a second visit returns with an error.
  auto again = browser.Get(flow->authorization_url.substr(service_->base_url().size()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_header_value("Location"), "murmo://auth/callback?error=invalid_request");

  auto req = c.request("POST", "/api/auth/desktop/oauth/exchange");
  api::set_json_body(req, {{"code", code}});
  auto sent = c.send(req);
  ASSERT_TRUE(sent);
  auto success = api::map_auth_response(*sent);
  ASSERT_TRUE(success) << api::fmt_api_error(success.error());
  EXPECT_EQ(success->user.email, kDevEmail);
  auto reused = post_json(c, "/api/auth/desktop/oauth/exchange", {{"code", code}});
  ASSERT_FALSE(reused);
  EXPECT_EQ(fields(reused.error()), std::vector<std::string>{"code"});
}

TEST_F(DevServiceSignIn, SignOutEndsTheTokenAndRequestsNeedTheirHeaders) {
  auto c = client();
  c.token = sign_in(c);
  ASSERT_FALSE(c.token->empty());
  ASSERT_TRUE(api::fetch_account(c));

  auto out = c.send(c.request("POST", "/api/auth/desktop/logout", true));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // As the service answers: an empty body, which is a success.
  EXPECT_EQ(out->body, "");
  auto mapped = api::map_logout_response(*out);
  ASSERT_TRUE(mapped) << api::fmt_api_error(mapped.error());
  EXPECT_TRUE(mapped->is_null());
  auto after = api::fetch_account(c);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, api::ApiError::Kind::Unauthorized);

  // Without "accept: application/json" the service refuses, as a reminder
  // that the program sends it on every request.
  api::HttpRequest bare = api::HttpRequest::get(api::endpoint_url(service_->base_url(), "/api/me"));
  auto refused = c.http.send(bare);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 406);
}

TEST_F(DevServiceSignIn, UpdateCheckReadsTheScriptedManifest) {
  auto info = update::check_for_update(service_->base_url() + "/");
  ASSERT_TRUE(info) << info.error().message();
  if (info->platform == "linux") {
    EXPECT_TRUE(info->available);
    EXPECT_EQ(info->latest_version, "1.2.0");
    EXPECT_EQ(info->released_at, "2026-01-02");
  } else {
    EXPECT_FALSE(info->available);
  }
}

// --- transcription ----------------------------------------------------------

// The samples as the program uploads them: its encoder, its upload.
api::ApiResult<api::TranscribeResponse> upload(const DevService& svc, const std::string& token,
                                               std::vector<std::int16_t> samples) {
  auto segments = audio::encode_mp3_segments(std::move(samples));
  EXPECT_TRUE(segments && segments->size() == 1);
  testing::TempDir dir;
  std::string path = dir.file("session-0.mp3");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>((*segments)[0].data()), static_cast<std::streamsize>((*segments)[0].size()));
  api::ApiClient c(svc.base_url());
  if (!token.empty()) c.token = token;
  return api::transcribe_chunk(c, {path, "session", 0, 1, "whisper-large-v3-turbo"},
                               [](auto, const auto&) { return true; });
}
class DevServiceTranscribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { grammar_ = new DevService(testing::default_accounts_json(), kSentences); }
  static void TearDownTestSuite() {
    delete grammar_;
    grammar_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(grammar_->start_error(), ""); }

  static DevService* grammar_;
};
DevService* DevServiceTranscribe::grammar_ = nullptr;

TEST_F(DevServiceTranscribe, GrammarSentencesComeBackWordForWord) {
  std::string token = sign_in(api::ApiClient(grammar_->base_url()));
  ASSERT_FALSE(token.empty());
  for (const auto& sentence : {kSentences[0], kSentences[2]}) {
    SCOPED_TRACE(sentence);
    auto speech = testing::spoken_16k(sentence);
    ASSERT_TRUE(speech) << speech.error().message();
    auto r = upload(*grammar_, token, testing::padded_with_faint_noise(*speech));
    ASSERT_TRUE(r) << api::fmt_api_error(r.error());
    EXPECT_EQ(r->transcript, sentence);
    EXPECT_EQ(r->session_id, "session");
    EXPECT_EQ(r->chunk_total, 1u);
  }
}

TEST_F(DevServiceTranscribe, SilenceAndNoiseGiveNoTextAndTheRealDurationIsBooked) {
  api::ApiClient c(grammar_->base_url());
  c.token = sign_in(c);
  ASSERT_FALSE(c.token->empty());
  auto before = api::fetch_account(c);
  ASSERT_TRUE(before);
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::uint32_t seconds;
  };
  const Case cases[] = {{"digital silence", std::vector<std::int16_t>(3 * 16000, 0), 3},
                        {"faint noise", testing::noise_16k(4, 300), 4},
                        {"loud noise", testing::noise_16k(5, 12000), 5}};
  std::int32_t remaining = before->usage.remaining_free_seconds;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = upload(*grammar_, *c.token, tc.samples);
    ASSERT_TRUE(r) << api::fmt_api_error(r.error());
    EXPECT_EQ(r->transcript, "");
    EXPECT_EQ(r->duration_seconds, tc.seconds);
    remaining -= static_cast<std::int32_t>(tc.seconds);
    EXPECT_EQ(r->remaining_free_seconds, remaining);
    EXPECT_EQ(r->tier, "free");
    EXPECT_EQ(r->balance_cents, 250);
    EXPECT_FALSE(r->used_grace);
  }
  auto after = api::fetch_account(c);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->usage.remaining_free_seconds, remaining);
  EXPECT_EQ(after->usage.free_seconds_used_this_month, before->usage.free_seconds_used_this_month + 12);
}

TEST_F(DevServiceTranscribe, UploadsThatDoNotMatchTheProgramsFormAreRefused) {
  std::string token = sign_in(api::ApiClient(grammar_->base_url()));
  auto segments = audio::encode_mp3_segments(std::vector<std::int16_t>(16000, 0));
  ASSERT_TRUE(segments);
  std::string mp3((*segments)[0].begin(), (*segments)[0].end());
  struct Case {
    const char* name;
    std::function<void(api::MultipartForm&)> form;
    api::Headers headers;
    int status;
    const char* field;
  };
  auto good_form = [&](api::MultipartForm& f) {
    f.file("audio", "a.mp3", "audio/mpeg", mp3);
    f.text("model", "m");
  };
  api::Headers good = {
      {"authorization", "Bearer " + token}, {"x-session-id", "s"}, {"x-chunk-index", "0"}, {"x-chunk-total", "1"}};
  auto without = [&](const std::string& name) {
    api::Headers h;
    for (const auto& kv : good)
      if (kv.first != name) h.push_back(kv);
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    api::Headers h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  const Case cases[] = {
      {"the program's form", good_form, good, 200, ""},
      {"no token", good_form, without("authorization"), 401, ""},
      {"unknown token", good_form, with("authorization", "Bearer 00"), 401, ""},
      {"parts swapped",
       [&](api::MultipartForm& f) {
         f.text("model", "m");
         f.file("audio", "a.mp3", "audio/mpeg", mp3);
       },
       good, 422, "audio"},
      {"audio of another type",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.wav", "audio/wav", mp3);
         f.text("model", "m");
       },
       good, 422, "audio"},
      {"audio that is no MP3",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.mp3", "audio/mpeg", std::string(4000, 'x'));
         f.text("model", "m");
       },
       good, 422, "audio"},
      {"model sent as a file",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.mp3", "audio/mpeg", mp3);
         f.file("model", "m.txt", "text/plain", "m");
       },
       good, 422, "model"},
      {"chunk index past the total", good_form, with("x-chunk-index", "1"), 422, "x-chunk-index"},
      {"no session id", good_form, without("x-session-id"), 422, "x-session-id"},
  };
  api::ApiClient c(grammar_->base_url());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    api::MultipartForm form;
    tc.form(form);
    api::HttpRequest req = c.request("POST", "/api/transcribe");
    for (const auto& [k, v] : tc.headers) req.header(k, v);
    req.header("content-type", form.content_type());
    req.body = std::move(form).finish();
    auto sent = c.http.send(req);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, tc.status) << sent->body;
    if (tc.status == 422) {
      auto mapped = api::map_record_response<api::TranscribeResponse>(*sent);
      ASSERT_FALSE(mapped);
      EXPECT_EQ(fields(mapped.error()), std::vector<std::string>{tc.field});
    }
  }
}

TEST(DevServiceGeneralModel, SpeechGivesWordsAndNoiseGivesNone) {
  DevService general;
  ASSERT_EQ(general.start_error(), "");
  std::string token = sign_in(api::ApiClient(general.base_url()));
  auto speech = testing::spoken_16k("the weather is cold and windy this morning");
  ASSERT_TRUE(speech);
  auto heard = upload(general, token, testing::padded_with_faint_noise(*speech));
  ASSERT_TRUE(heard) << api::fmt_api_error(heard.error());
  // The general model is no dictation engine for synthetic voices: some words, not all.
  EXPECT_NE(heard->transcript, "");
  EXPECT_NE(heard->transcript.find("the"), std::string::npos) << heard->transcript;
  for (auto noise : {std::vector<std::int16_t>(2 * 16000, 0), testing::noise_16k(3, 12000)}) {
    auto r = upload(general, token, noise);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->transcript, "");
  }
}

TEST(DevServiceGrammar, WordsAndTheirPronunciationsComeFromThePackagedDictionary) {
  auto words = devsvc::grammar_words(
      "#JSGF V1.0;\ngrammar g;\n// a comment = not words;\npublic <s> = Hello [big] (World | <x>) {tag} /2/ there;\n"
      "<x> = hello again;\n");
  ASSERT_TRUE(words) << words.error().message();
  EXPECT_EQ(*words, (std::vector<std::string>{"hello", "big", "world", "there", "again"}));
  EXPECT_FALSE(devsvc::grammar_words("#JSGF V1.0;\ngrammar g;\n"));

  const std::string dict = "again AH G EH N\nagain(2) AH G EY N\nagainst AH G EH N S T\nhello HH AH L OW\n";
  auto subset = devsvc::dictionary_subset(dict, {"hello", "again"});
  ASSERT_TRUE(subset);
  EXPECT_EQ(*subset, "again AH G EH N\nagain(2) AH G EY N\nhello HH AH L OW\n");
  auto missing = devsvc::dictionary_subset(dict, {"hello", "zyzzyva"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "grammar word not in the pronunciation dictionary: zyzzyva");
}

TEST(DevServiceGrammar, OnlyVoicedSoundCountsAsSpeech) {
  auto speech = testing::spoken_16k("open the window before the meeting starts");
  ASSERT_TRUE(speech);
  EXPECT_GT(devsvc::voiced_seconds(*speech), 0.8);
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
  };
  std::vector<std::int16_t> brown(5 * 16000);
  double level = 0;
  auto white = testing::noise_16k(5, 2000, 5);
  for (std::size_t i = 0; i < brown.size(); ++i) {
    level = 0.995 * level + white[i];
    brown[i] = static_cast<std::int16_t>(std::clamp(level, -30000.0, 30000.0));
  }
  const Case cases[] = {{"silence", std::vector<std::int16_t>(5 * 16000, 0)},
                        {"white noise", testing::noise_16k(5, 16000)},
                        {"brown noise", brown}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_LT(devsvc::voiced_seconds(tc.samples), devsvc::kMinVoicedSeconds);
  }
}

TEST(DevServiceStart, BadAccountsOrGrammarStopItWithTheReason) {
  testing::TempDir dir;
  std::ofstream(dir.file("broken.json")) << "{\"accounts\": [";
  std::ofstream(dir.file("nameless.json")) << R"({"accounts":[{"email":"a@b","password":"p"}]})";
  std::ofstream(dir.file("ok.json")) << testing::default_accounts_json();
  std::ofstream(dir.file("odd.jsgf")) << testing::jsgf_grammar({"hello zyzzyva"});
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--accounts", dir.file("broken.json")}, "is not JSON"},
      {{"--accounts", dir.file("nameless.json")}, "accounts[0]"},
      {{"--accounts", dir.file("missing.json")}, "read accounts file"},
      {{"--accounts", dir.file("ok.json"), "--grammar", dir.file("odd.jsgf")}, "zyzzyva"},
      {{"--port"}, "usage"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.says);
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", MURMO_DEV_SERVICE};
    argv.insert(argv.end(), tc.args.begin(), tc.args.end());
    auto out = testing::run_to_end(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_NE(out.code, 0);
    EXPECT_NE(out.output.find(tc.says), std::string::npos) << out.output;
  }
}

TEST(DevServiceStart, APortInUseIsAnErrorNotASharedListener) {
  DevService first;
  ASSERT_EQ(first.start_error(), "");
  const std::string port = first.base_url().substr(first.base_url().rfind(':') + 1);
  testing::TempDir dir;
  std::ofstream(dir.file("ok.json")) << testing::default_accounts_json();
  testing::ChildProcess second(
      {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", MURMO_DEV_SERVICE, "--port", port, "--accounts", dir.file("ok.json")},
      {{"ASAN_OPTIONS", "detect_leaks=0"}});
  auto line = second.wait_for_line([](const std::string& l) {
    return l.find("listening on") != std::string::npos || l.find("cannot listen") != std::string::npos;
  });
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "murmo-dev-service: cannot listen on 127.0.0.1:" + port + ": the port is in use");
  if (line->find("listening on") != std::string::npos) second.signal(SIGTERM);
  EXPECT_NE(second.wait(), 0);
}

}  // namespace
}  // namespace murmo
