// No token, password or code may reach a log line, at any level, in any of the
// service flows: sign-in style requests, account fetch, upload, token store.
#include <gtest/gtest.h>

#include <fstream>

#include "api/client.h"
#include "api/upload.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "commands/deep_link.h"
#include "support/command_rig.h"
#include "support/http_server.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"
#include "update/update_check.h"

namespace murmo::api {
namespace {

using testing::Reply;

// Distinct values that appear nowhere else, so a plain substring search over the captured log
// finds any leak.
const std::string kToken = "tok-9f8e7d6c5b4a";
const std::string kPassword = "hunter2-correct-horse";
const std::string kCode = "oauth-code-314159";

TEST(Secrets, RedactionKeepsEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Every string-valued token, password or code field has its value replaced, escaped quotes
  // included. A value cut off before its closing quote is still replaced up to the end. A numeric
  // token, and the word "token" used as another field's value, are left as they are.
  const Case cases[] = {
      {R"({"token":"abc","user":{}})", R"({"token":"[redacted]","user":{}})"},
      {R"({"password" : "a\"b", "email":"e"})", R"({"password" : "[redacted]", "email":"e"})"},
      {R"({"code":"x","state":"s"})", R"({"code":"[redacted]","state":"s"})"},
      {R"({"token":"cut off)", R"({"token":"[redacted])"},
      {R"({"token":5,"tier":"token"})", R"({"token":5,"tier":"token"})"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_secrets(c.in), c.out);
  }
}

TEST(Secrets, NoFlowLogsATokenPasswordOrCode) {
  base::log::Capture cap;
  testing::TestHttpServer server;
  // The echo is a JSON object left open, so each script can close it with either a bare brace or a
  // user field and a brace.
  const std::string echo = R"({"token":")" + kToken + R"(","code":")" + kCode + R"(","password":")" + kPassword + "\"";
  // The three replies are used in order, one per fetch: success, server error, then unauthorized,
  // so the loop below passes through the success path and two error paths.
  server.script("/api/me", {Reply::json(200, echo + "}"), Reply::json(500, "oops"), Reply::json(401, echo + "}")});
  server.script("/api/auth/login", {Reply::json(200, echo + ",\"user\":{}}"), Reply::json(422, echo + "}")});
  // The first upload meets the 503, retries, and then gets a reply cut after 10 bytes, which fails
  // to decode. The second upload gets the full reply, so failure logging and success logging are
  // both exercised.
  server.script("/api/transcribe",
                {Reply::text(503, "busy"), Reply::json(200, echo + "}").cut(10), Reply::json(200, echo + "}")});
  server.script("/version.json", {Reply::json(200, echo + "}")});

  ApiClient client(server.url(""));
  client.token = kToken;
  // The results are discarded; only what the flows log matters here.
  for (int i = 0; i < 3; ++i) (void)fetch_account(client);

  for (int i = 0; i < 2; ++i) {
    HttpRequest login = client.request("POST", "/api/auth/login");
    // The login body itself carries the password and the code, so the logging of requests is
    // checked as well as the logging of responses.
    set_json_body(login, {{"email", "a@murmo.example"}, {"password", kPassword}, {"code", kCode}});
    auto sent = client.send(login);
    ASSERT_TRUE(sent.has_value());
    (void)map_auth_response(*sent);
  }

  testing::TempDir dir;
  ChunkUpload chunk;
  chunk.path = dir.file("seg.mp3");
  { std::ofstream(chunk.path) << "mp3"; }
  chunk.session_id = "s";
  chunk.model = "m";
  // Returning at once keeps the 503 retry from waiting out the real backoff.
  Sleeper no_wait = [](std::chrono::milliseconds, const base::CancellationToken&) { return true; };
  for (int i = 0; i < 2; ++i) (void)transcribe_chunk(client, chunk, no_wait);
  // A server that closes connections drives the network-failure and retry path without any HTTP
  // reply.
  testing::ClosingServer closing;
  ApiClient dropped = client;
  dropped.base_url = closing.url();
  (void)transcribe_chunk(dropped, chunk, no_wait);

  (void)update::check_for_update(server.url(""));

  auto vault = std::make_shared<testing::MemoryVault>();
  auth::CredentialTokenStore store(vault);
  ASSERT_TRUE(store.save(kToken).has_value());
  (void)store.load();
  // Makes the vault's next write fail, so the token store's error path gets logged.
  vault->fail(testing::MemoryVault::Op::Write, 1312);
  (void)store.save(kToken);
  (void)store.delete_token();

  const std::string text = cap.text();
  // A minimum record count keeps the check from passing only because nothing was logged.
  EXPECT_GE(cap.records().size(), 5u) << text;  // the flows did log
  for (const std::string& secret : {kToken, kPassword, kCode}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(Secrets, NoPageCommandFlowLogsATokenPasswordOrCode) {
  base::log::Capture cap;
  testing::CommandRig rig;
  const std::string user = R"({"id":1,"name":"A","email":"a@murmo.example"})";
  const std::string success = R"({"token":")" + kToken + R"(","user":)" + user + "}";
  // Replies that decode, that do not, and that fail: each path of each flow.
  const std::string broken = R"({"token":")" + kToken + R"(","code":")" + kCode + "\"}";
  // Each of the four endpoints answers in turn with a success that decodes, a 200 that does not
  // decode, and a 500, one reply for each of the three command rounds below.
  for (const char* path : {"/api/auth/desktop/login", "/api/auth/desktop/login/two-factor",
                           "/api/auth/desktop/register", "/api/auth/desktop/oauth/exchange"})
    rig.server.script(path, {Reply::json(200, success), Reply::json(200, broken), Reply::json(500, broken)});
  rig.server.script("/api/auth/desktop/oauth/start", {Reply::json(200, broken)});
  rig.server.script("/api/me", {Reply::json(500, broken)});
  rig.server.script("/api/auth/desktop/logout", {Reply::json(500, broken)});

  const nlohmann::json args = {{"email", "a@murmo.example"}, {"password", kPassword}, {"name", "A"},
                               {"challenge", "c"},           {"method", "totp"},      {"code", kCode},
                               {"provider", "google"}};
  for (int round = 0; round < 3; ++round) {
    for (const char* command : {"login", "verify_two_factor", "register", "oauth_exchange"})
      (void)rig.call(command, args);
  }
  (void)rig.call("oauth_start", args);
  (void)rig.call("refresh_account");
  (void)rig.call("update_settings", {{"patch", {{"model", "m"}}}});
  (void)rig.call("logout");
  // The first deep link carries the code in its query string, and the second also puts the
  // password in the URL's user part, so the logging of URLs is covered.
  commands::handle_auth_deep_link(rig.shell, nlohmann::json::array({"murmo://auth/callback?code=" + kCode}).dump());
  commands::handle_auth_deep_link(
      rig.shell, nlohmann::json::array({"murmo://" + kPassword + "@auth/callback?code=" + kCode}).dump());

  const std::string text = cap.text();
  EXPECT_GE(cap.records().size(), 5u) << text;
  for (const std::string& secret : {kToken, kPassword, kCode}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace murmo::api
