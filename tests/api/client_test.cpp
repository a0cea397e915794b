/*
 * Tests the API client in two layers. Pure helpers (URL joining, body truncation, error-body
 * readers, error formatting and JSON bodies) are checked against tables. The request path is run
 * against a scripted local TestHttpServer. Most tests loop over Case rows under SCOPED_TRACE so
 * that a failing row names itself. The reply table sends each row to its own path, captures log
 * records around the send, and checks either the decoded value, a protocol error with its logged
 * body, or the exact ApiError and its display text.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/http_server.h"

namespace murmo::api {
namespace {

using testing::Reply;
using testing::TestHttpServer;

TEST(ApiClient, EndpointUrlJoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  // Runs of trailing slashes on the base collapse to one slash before the path, and a base path
  // such as /base/ is kept.
  const Case cases[] = {
      {"https://murmo.example", "/api/me", "https://murmo.example/api/me"},
      {"https://murmo.example/", "/api/me", "https://murmo.example/api/me"},
      {"https://murmo.example///", "/api/me", "https://murmo.example/api/me"},
      {"http://127.0.0.1:8080/base/", "/version.json", "http://127.0.0.1:8080/base/version.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(endpoint_url(c.base, c.path), c.url);
  }
}

TEST(ApiClient, TruncateBodyCutsAtACharacterBoundary) {
  const std::string four = "\xF0\x9F\x8E\x99";  // one 4-byte character
  struct Case {
    const char* name;
    std::string body;
    std::string cut;
  };
  // Bodies longer than 500 bytes are cut to at most 500 and given an appended marker. A 4-byte
  // character that starts at byte 499 (0-based) would straddle the limit, so it is dropped whole.
  // One that ends exactly at byte 500, after 496 letters, stays.
  const Case cases[] = {
      {"short", "abc", "abc"},
      {"exactly 500", std::string(500, 'a'), std::string(500, 'a')},
      {"600 ASCII", std::string(600, 'a'), std::string(500, 'a') + "\xE2\x80\xA6"},
      {"character across 500", std::string(499, 'a') + four + "zz", std::string(499, 'a') + "\xE2\x80\xA6"},
      {"character ends at 500", std::string(496, 'a') + four + "zz", std::string(496, 'a') + four + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_body(c.body), c.cut);
  }
}

TEST(ApiClient, ErrorBodyReaders) {
  // Only a string "reason" in an object counts; a number, an array or non-JSON gives nullopt.
  EXPECT_EQ(error_reason(R"({"reason":"limit","message":"m"})"), "limit");
  EXPECT_EQ(error_reason(R"({"reason":5})"), std::nullopt);
  EXPECT_EQ(error_reason("[\"reason\"]"), std::nullopt);
  EXPECT_EQ(error_reason("not json"), std::nullopt);
  EXPECT_EQ(error_message(R"({"message":"m","error":"e"})"), "m");
  // A non-string message falls back to the "error" key; a null message with no "error" gives
  // nullopt.
  EXPECT_EQ(error_message(R"({"message":3,"error":"e"})"), "e");
  EXPECT_EQ(error_message(R"({"message":null})"), std::nullopt);
  EXPECT_EQ(error_message("{"), std::nullopt);
  // Field errors come out sorted by key, each key's messages in their order; non-string items and
  // non-array values are dropped.
  EXPECT_EQ(validation_errors(R"({"errors":{"password":["short","common"],"email":["taken"]}})"),
            (FieldErrors{{"email", "taken"}, {"password", "short"}, {"password", "common"}}));
  EXPECT_EQ(validation_errors(R"({"errors":{"b":["x",3,"y"],"a":"z"}})"), (FieldErrors{{"b", "x"}, {"b", "y"}}));
  // An "errors" value that is not an object gives an empty list.
  EXPECT_EQ(validation_errors(R"({"errors":["x"]})"), FieldErrors{});
  EXPECT_EQ(validation_errors("<html>"), FieldErrors{});
}

TEST(ApiClient, ErrorBodyReadersAreAsStrictAsReplies) {
  // Each body holds a usable "reason", "message" and "errors" but is no strict JSON.
  const std::string fields = R"("reason":"r","message":"m","errors":{"a":["x"]})";
  // 200 nested arrays go past the reader's depth limit; the 100-deep nesting below stays within
  // it.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{" + fields + "}"},
      {"nested past the limit", "{" + fields + ",\"x\":" + deep + "}"},
      {"trailing characters", "{" + fields + "} x"},
      {"a second value", "{" + fields + "}{}"},
      {"comment", "{" + fields + "} // done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_reason(c.body), std::nullopt);
    EXPECT_EQ(error_message(c.body), std::nullopt);
    EXPECT_EQ(validation_errors(c.body), FieldErrors{});
  }
  // Within the limit, and with white space around it, the body is read.
  const std::string fine = " {" + fields + ",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}\r\n";
  EXPECT_EQ(error_reason(fine), "r");
  EXPECT_EQ(error_message(fine), "m");
  EXPECT_EQ(validation_errors(fine), (FieldErrors{{"a", "x"}}));
}

TEST(ApiClient, DebugFormQuotesLikeADiagnosticPrint) {
  struct Case {
    ApiError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {ApiError::unauthorized(), "unauthorized \xE2\x80\x94 please sign in again", "Unauthorized"},
      {ApiError::quota_exceeded(std::nullopt, "You've hit your plan limit."), "You've hit your plan limit.",
       R"(QuotaExceeded { reason: None, message: "You've hit your plan limit." })"},
      {ApiError::quota_exceeded("free_limit", "Out of \"minutes\""), "Out of \"minutes\"",
       R"(QuotaExceeded { reason: Some("free_limit"), message: "Out of \"minutes\"" })"},
      {ApiError::validation({{"email", "taken"}, {"password", "too\tshort"}}), "validation failed: taken; too\tshort",
       R"(Validation([("email", "taken"), ("password", "too\tshort")]))"},
      {ApiError::validation({}), "validation failed", "Validation([])"},
      {ApiError::client_bug("a\\b\r\n\x01"), "client error: a\\b\r\n\x01", R"(ClientBug("a\\b\r\n\u{1}"))"},
      {ApiError::server_error(std::string("nul\0", 4)), std::string("server error: nul\0", 18),
       R"(ServerError("nul\0"))"},
      {ApiError::network("error sending request"), "network error: error sending request",
       R"(Network("error sending request"))"},
      {ApiError::protocol("bad"), "protocol error: bad", R"(Protocol("bad"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(fmt_api_error(c.error), c.display);
    EXPECT_EQ(fmt_api_error_debug(c.error), c.debug);
  }
}

TEST(ApiClient, JsonBodiesHaveTheirKeysInByteOrder) {
  nlohmann::json body;
  body["password"] = "p";
  body["email"] = "e@x";
  body["device_name"] = "me on box";
  body["Zed"] = 1;
  // Keys come out in byte order, so the capital "Zed" sorts before the lower-case keys.
  EXPECT_EQ(json_body(body), R"({"Zed":1,"device_name":"me on box","email":"e@x","password":"p"})");
  HttpRequest req;
  set_json_body(req, body);
  // set_json_body adds a lower-case content-type header when none is present.
  EXPECT_EQ(req.headers, (Headers{{"content-type", "application/json"}}));
  HttpRequest typed;
  typed.header("Content-Type", "application/vnd.murmo+json");
  set_json_body(typed, body);
  // A Content-Type the caller already set, though differently cased, is not joined by a second
  // one.
  EXPECT_EQ(typed.headers.size(), 1u);
}

// Every status of the reply mapping, against a real server.
TEST(ApiClient, ReplyMappingTable) {
  TestHttpServer server;
  const std::string teapot_body = "short and stout";
  struct Case {
    const char* name;
    Reply reply;
    std::optional<nlohmann::json> value;  // set: success expected
    ApiError error;
    std::string display;
    bool decode_event;
  };
  // decode_event rows are 2xx replies whose bodies do not decode; their error is checked only by
  // its frame, not against the error field.
  std::vector<Case> cases = {
      {"200 json", Reply::json(200, R"({"ok":true})"), nlohmann::json{{"ok", true}}, {}, "", false},
      {"401", Reply::json(401, R"({"message":"expired"})"), std::nullopt, ApiError::unauthorized(),
       "unauthorized \xE2\x80\x94 please sign in again", false},
      {"401 body cut", Reply::json(401, std::string(100, 'x')).cut(5), std::nullopt, ApiError::unauthorized(),
       "unauthorized \xE2\x80\x94 please sign in again", false},
      {"402 json", Reply::json(402, R"({"reason":"free_limit","message":"Upgrade to continue"})"), std::nullopt,
       ApiError::quota_exceeded("free_limit", "Upgrade to continue"), "Upgrade to continue", false},
      {"402 not json", Reply::text(402, "<html>pay</html>"), std::nullopt,
       ApiError::quota_exceeded(std::nullopt, "You've hit your plan limit."), "You've hit your plan limit.", false},
      {"402 message not a string", Reply::json(402, R"({"message":7,"error":"Team limit reached"})"), std::nullopt,
       ApiError::quota_exceeded(std::nullopt, "Team limit reached"), "Team limit reached", false},
      {"413", Reply::text(413, std::string(700, 'b')), std::nullopt,
       ApiError::client_bug("413 payload too large: " + std::string(700, 'b')),
       "client error: 413 payload too large: " + std::string(700, 'b'), false},
      {"422", Reply::json(422, R"({"errors":{"b":["x",3,"y"],"a":"z"}})"), std::nullopt,
       ApiError::validation({{"b", "x"}, {"b", "y"}}), "validation failed: x; y", false},
      {"422 without errors", Reply::json(422, "{}"), std::nullopt, ApiError::validation({}), "validation failed",
       false},
      {"503", Reply::text(503, "down"), std::nullopt, ApiError::server_error("503 Service Unavailable: down"),
       "server error: 503 Service Unavailable: down", false},
      {"500", Reply::text(500, ""), std::nullopt, ApiError::server_error("500 Internal Server Error: "),
       "server error: 500 Internal Server Error: ", false},
      {"404", Reply::text(404, "nope"), std::nullopt, ApiError::client_bug("unexpected status 404 Not Found: nope"),
       "client error: unexpected status 404 Not Found: nope", false},
      {"302 not followed", Reply::text(302, ""), std::nullopt, ApiError::client_bug("unexpected status 302 Found: "),
       "client error: unexpected status 302 Found: ", false},
      {"418", Reply::text(418, teapot_body), std::nullopt,
       ApiError::client_bug("unexpected status 418 I'm a teapot: " + teapot_body),
       "client error: unexpected status 418 I'm a teapot: " + teapot_body, false},
      {"429", Reply::text(429, "slow down"), std::nullopt,
       ApiError::client_bug("unexpected status 429 Too Many Requests: slow down"),
       "client error: unexpected status 429 Too Many Requests: slow down", false},
      {"unknown code", Reply::text(432, "?"), std::nullopt,
       ApiError::client_bug("unexpected status 432 <unknown status code>: ?"),
       "client error: unexpected status 432 <unknown status code>: ?", false},
      {"200 empty", Reply::json(200, ""), std::nullopt, ApiError::protocol(""), "", true},
      {"200 long garbage", Reply::text(200, std::string(600, 'g')), std::nullopt, ApiError::protocol(""), "", true},
      {"200 body cut", Reply::json(200, R"({"ok":true,"padding":"......"})").cut(4), std::nullopt,
       ApiError::protocol(""), "", true},
  };
  // All rows share one client, and each uses its own path /case/<i> so that scripted replies do
  // not mix.
  ApiClient client(server.url(""));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/case/" + std::to_string(i);
    server.script(path, {c.reply});
    // The capture is created per row, so only this send's decode events are counted.
    base::log::Capture cap;
    auto sent = client.send(client.request("POST", path));
    // send succeeds on every row, error statuses included; the mapping to ApiError is done by
    // map_api_response.
    ASSERT_TRUE(sent.has_value()) << fmt_api_error(sent.error());
    auto mapped = map_api_response(*sent);
    auto records = cap.records();
    auto decode_events = std::count_if(records.begin(), records.end(), [](const base::log::Record& r) {
      return r.message == "decode response failed";
    });
    // Exactly one decode failure is logged for each decode row, and none for the others.
    EXPECT_EQ(decode_events, c.decode_event ? 1 : 0);
    if (c.value) {
      ASSERT_TRUE(mapped.has_value()) << fmt_api_error(mapped.error());
      EXPECT_EQ(*mapped, *c.value);
      continue;
    }
    ASSERT_FALSE(mapped.has_value());
    if (c.decode_event) {
      // The reader's wording is its own; the frame and the cut body are fixed.
      std::string body = c.reply.cut_after ? "" : c.reply.body;
      EXPECT_EQ(mapped.error().kind, ApiError::Kind::Protocol);
      EXPECT_TRUE(mapped.error().message.starts_with("decode response: "));
      EXPECT_TRUE(mapped.error().message.ends_with(" \xE2\x80\x94 body: " + truncate_body(body)));
      auto it = std::find_if(records.begin(), records.end(),
                             [](const auto& r) { return r.message == "decode response failed"; });
      ASSERT_NE(it, records.end());
      EXPECT_EQ(it->level, base::log::Level::Error);
      EXPECT_EQ(it->target, "murmo_desktop_lib::api");
      EXPECT_EQ(it->field("body"), truncate_body(body));
      continue;
    }
    // Compares the whole ApiError, kind and payload, and then its display text.
    EXPECT_EQ(mapped.error(), c.error);
    EXPECT_EQ(fmt_api_error(mapped.error()), c.display);
  }
}

TEST(ApiClient, RequestsCarryAcceptAndOnlyAskedForTokens) {
  TestHttpServer server;
  server.script("/api/me", {Reply::json(200, "{}")});
  server.script("/api/auth/login", {Reply::json(200, "{}")});
  ApiClient client(server.url("/"));
  // The token is set on the client, but only the request built with true carries it.
  client.token = "tok-123";
  ASSERT_TRUE(client.send(client.request("GET", "/api/me", true)).has_value());
  ASSERT_TRUE(client.send(client.request("POST", "/api/auth/login")).has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  // The user agent is fixed by the client, not by the request.
  EXPECT_EQ(seen[0].header("user-agent"), "MurmoDesktop/1.0.1");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_FALSE(seen[1].header("authorization").has_value());
  EXPECT_EQ(seen[1].header("accept"), "application/json");
}

TEST(ApiClient, TransportFailuresBecomeNetworkErrors) {
  // A port with nothing listening makes the send fail at connect time.
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  struct Case {
    std::string base;
    std::optional<std::string> token;
    std::string message;
  };
  // A base without a scheme fails at build time with no url in the message; a token holding CR LF
  // cannot form a header and fails at build time with the url.
  const Case cases[] = {
      {base, std::nullopt, "error sending request for url (" + base + "/api/me)"},
      {"murmo.example without scheme", std::nullopt, "builder error"},
      {base, "bad\r\ntoken", "builder error for url (" + base + "/api/me)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ApiClient client(c.base);
    client.token = c.token;
    auto res = client.send(client.request("GET", "/api/me", true));
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), ApiError::network(c.message));
    EXPECT_EQ(fmt_api_error(res.error()), "network error: " + c.message);
  }
}

TEST(ApiClient, CopiesShareTheHttpClientAndTheSharedClientLocks) {
  SharedApiClient shared(ApiClient("https://murmo.example"));
  ApiClient snap = shared.snapshot();
  // A use count of at least 2 shows that the snapshot shares the HTTP client with the shared one.
  EXPECT_GE(snap.http.use_count(), 2);
  {
    auto guard = shared.lock();
    guard->token = "t";
    // The snapshot is a copy: a token set later through the lock does not reach it.
    EXPECT_FALSE(snap.token.has_value());
  }
  EXPECT_EQ(shared.snapshot().token, "t");
  // Another thread waits for the lock while it is held.
  auto guard = std::make_unique<SharedApiClient::Guard>(shared.lock());
  // The lambda captures a copy of shared, and the test expects it to wait on the same lock.
  auto other = base::spawn([shared] {
    auto g = shared.lock();
    return g->token.value_or("");
  });
  // Getting no result within 20 ms shows the other thread is blocked on the held lock.
  EXPECT_FALSE(other.join_for(std::chrono::milliseconds(20)).has_value());
  (*guard)->token = "u";
  // Releasing the guard lets the waiting thread read the value written while the lock was held.
  guard.reset();
  EXPECT_EQ(other.join().value(), "u");
}

}  // namespace
}  // namespace murmo::api

namespace murmo::api {
namespace {

TEST(FetchAccount, SendsNothingWithoutATokenAndDecodesTheAccount) {
  testing::TestHttpServer server;
  server.script("/api/me",
                {testing::Reply::json(200, R"({"user":{"id":7,"name":"Ada","email":"ada@murmo.example"},"plan":{},)"
                                           R"("usage":{"free_seconds_used_this_month":1,"free_seconds_allowance":600,)"
                                           R"("remaining_free_seconds":599}})"),
                 testing::Reply::json(200, R"({"user":{"id":7}})")});
  // A base of "///" still joins to /api/me.
  ApiClient client(server.url("///"));
  // Without a token, fetch_account fails as unauthorized without sending anything, as the zero
  // request count checks.
  auto none = fetch_account(client);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), ApiError::unauthorized());
  EXPECT_EQ(server.count("/api/me"), 0u);

  client.token = "tok";
  auto account = fetch_account(client);
  ASSERT_TRUE(account.has_value()) << fmt_api_error(account.error());
  EXPECT_EQ(account->user.name, "Ada");
  // An empty plan object decodes with tier "free".
  EXPECT_EQ(account->plan.tier, "free");
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok");

  // The second scripted reply lacks user.name, so decoding fails as a protocol error that names
  // the field.
  auto broken = fetch_account(client);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ApiError::Kind::Protocol);
  EXPECT_TRUE(broken.error().message.starts_with("decode response: missing field `name`")) << broken.error().message;
}

TEST(FetchAccount, AReplyOverTheBodyBoundIsAProtocolError) {
  testing::TestHttpServer server;
  // A 64 MiB streamed body is larger than the 4 MiB bound on replies.
  server.script("/api/me", {testing::Reply::streamed(200, testing::StreamedBody{std::uint64_t{64} << 20, false})});
  ApiClient client(server.url());
  client.token = "tok";
  auto account = fetch_account(client);
  ASSERT_FALSE(account.has_value());
  // The message names the bound and the full request url.
  const std::string text = "reply body larger than 4 MiB for url (" + server.url("/api/me") + ")";
  EXPECT_EQ(account.error(), ApiError::protocol(text));
  EXPECT_EQ(fmt_api_error(account.error()), "protocol error: " + text);
}

}  // namespace
}  // namespace murmo::api
