// Redirects answered by real loopback servers (plain and TLS): which ones a
// request follows, and what each hop carries.
#include "api/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "api/http.h"
#include "base/log.h"
#include "support/http_server.h"
#include "support/test_certs.h"

namespace murmo::api {
namespace {

using testing::Reply;
using testing::TestHttpServer;

// The sign-in body sent by every POST case; the target's recorded body is compared with this exact
// string, so a followed 307 or 308 must forward it byte for byte.
constexpr const char* kSignInBody = R"({"email":"ada@murmo.test","password":"correct horse"})";

// Builds a POST with JSON accept and content-type headers plus the body, so a hop that turns into
// a GET can be checked for dropping both the body and its content-type.
HttpRequest sign_in(const std::string& url) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.header("accept", "application/json").header("content-type", "application/json");
  r.body = kSignInBody;
  return r;
}

// A GET with no body that carries a bearer token; its cases check that authorization reaches the
// target only when the redirect stays on the same server.
HttpRequest account(const std::string& url) {
  return HttpRequest::get(url).header("accept", "application/json").header("authorization", "Bearer tok-1");
}

TEST(HttpRedirects, ARequestWithABodyNeverLeavesItsOriginAndAGetCarriesNoBodyHeaders) {
  testing::TempDir dir;
  auto pki = testing::make_test_pki(dir.path());
  TestHttpServer origin;
  TestHttpServer other;
  TestHttpServer secure(testing::TlsFiles{pki.server_cert, pki.server_key});
  // Every server answers /to with 200, so any followed hop ends in status 200 whichever server the
  // case points at.
  for (TestHttpServer* s : {&origin, &other, &secure}) s->script("/to", {Reply::json(200, R"({"token":"t"})")});

  enum class To { SameOrigin, OtherOrigin, PlainHttp };
  struct Case {
    const char* name;
    bool post;  // the sign-in's POST with its body, else a GET with a token
    int status;
    To to;
    bool from_tls = false;
    // Followed: the method the target saw (its body is the sign-in's for a
    // POST, none for a GET). Not followed: empty, the redirect is the answer.
    const char* method = nullptr;
  };
  // No method means the 3xx itself must come back: any POST to another origin, and any POST from
  // TLS to plain HTTP. A same-origin 301, 302 or 303 turns the POST into a GET, while 307 and 308
  // keep the POST and its body.
  const Case cases[] = {
      {"POST 301 same origin", true, 301, To::SameOrigin, false, "GET"},
      {"POST 302 same origin", true, 302, To::SameOrigin, false, "GET"},
      {"POST 303 same origin", true, 303, To::SameOrigin, false, "GET"},
      {"POST 307 same origin", true, 307, To::SameOrigin, false, "POST"},
      {"POST 308 same origin", true, 308, To::SameOrigin, false, "POST"},
      {"POST 307 https same origin", true, 307, To::SameOrigin, true, "POST"},
      {"POST 301 other origin", true, 301, To::OtherOrigin},
      {"POST 302 other origin", true, 302, To::OtherOrigin},
      {"POST 303 other origin", true, 303, To::OtherOrigin},
      {"POST 307 other origin", true, 307, To::OtherOrigin},
      {"POST 308 other origin", true, 308, To::OtherOrigin},
      {"POST 307 https to http", true, 307, To::PlainHttp, true},
      {"POST 308 https to http", true, 308, To::PlainHttp, true},
      {"POST 303 https to http", true, 303, To::PlainHttp, true},
      {"GET 302 same origin", false, 302, To::SameOrigin, false, "GET"},
      {"GET 308 other origin", false, 308, To::OtherOrigin, false, "GET"},
      {"GET 301 https to http", false, 301, To::PlainHttp, true, "GET"},
  };
  HttpOptions options;
  options.ca_file = pki.ca_cert;
  // Far above a loopback exchange; a hop that waits for a body nobody sends
  // fails the case instead of holding the test for two minutes.
  options.request_timeout = std::chrono::seconds(30);
  auto client = HttpClient::build(options);
  ASSERT_TRUE(client.has_value());

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestHttpServer& from = tc.from_tls ? secure : origin;
    // PlainHttp points at the plain origin server, which seen from the TLS server is both another
    // origin and a downgrade; SameOrigin reuses the server that sent the redirect.
    TestHttpServer& target = tc.to == To::SameOrigin ? from : tc.to == To::OtherOrigin ? other : origin;
    // The servers are shared across cases and their counts add up, so each case compares against
    // the count taken before its own request.
    const std::size_t before = target.count("/to");
    // Scripting /from again for each case sets both the status and an absolute Location at the
    // chosen target's /to.
    from.script("/from", {Reply::text(tc.status, "moved").with_header("Location", target.url("/to"))});
    const std::string url = from.url("/from");

    // The capture lives for one iteration, so the "redirect not followed" check sees only this
    // case's records.
    base::log::Capture cap;
    auto res = client->send(tc.post ? sign_in(url) : account(url));
    ASSERT_TRUE(res.has_value()) << res.error().to_string() << " / " << res.error().detail;
    if (tc.method == nullptr) {
      EXPECT_EQ(res->status, tc.status);
      EXPECT_EQ(res->body, "moved");
      // Not following must mean no request reached the target at all, not merely that its reply
      // was thrown away.
      EXPECT_EQ(target.count("/to"), before) << "the request reached the other server";
      EXPECT_TRUE(cap.contains("redirect not followed"));
      continue;
    }
    EXPECT_EQ(res->status, 200);
    ASSERT_EQ(target.count("/to"), before + 1);
    // The last recorded request is this case's hop, because the count has just grown by exactly
    // one.
    const auto seen = target.requests().back();
    EXPECT_EQ(seen.method, tc.method);
    if (std::string(tc.method) == "POST") {
      EXPECT_EQ(seen.body, kSignInBody);
      EXPECT_EQ(seen.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(seen.body, "");
      EXPECT_FALSE(seen.header("content-length").has_value());
      EXPECT_FALSE(seen.header("content-type").has_value());
    }
    EXPECT_EQ(seen.header("accept"), "application/json");
    // The token goes to its own origin only.
    if (!tc.post) {
      // Example: "GET 308 other origin" is followed but must arrive without authorization, while
      // "GET 302 same origin" keeps it.
      EXPECT_EQ(seen.header("authorization").has_value(), tc.to == To::SameOrigin);
    }
  }
}

TEST(HttpRedirects, AnEndlessChainEndsAsATransportFailure) {
  TestHttpServer server;
  // A relative Location naming the same path makes every reply redirect back to itself.
  server.script("/loop", {Reply::text(302, "").with_header("Location", "/loop")});
  auto client = HttpClient::build();
  ASSERT_TRUE(client.has_value());
  auto res = client->send(HttpRequest::get(server.url("/loop")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().to_string(), "error sending request for url (" + server.url("/loop") + ")");
  // The first request plus kMaxRedirects followed hops reach the server; the client then stops
  // with a transport error instead of returning the last 302.
  EXPECT_EQ(server.count("/loop"), static_cast<std::size_t>(kMaxRedirects) + 1);
}

}  // namespace
}  // namespace murmo::api
