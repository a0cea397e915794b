/*
 * Tests the HTTP client against a local scripted server (TestHttpServer). Each test scripts
 * replies per path, sends requests through an HttpClient built by the local client() helper, then
 * checks the returned HttpResponse or TransportError and what the server recorded. Covered cases
 * include header casing, redirects, transport failures, a body cut short, the reply-size bound
 * with memory checks, cancellation mid-transfer, connection sharing between copies, and TLS trust.
 * The memory test reads the process's resident size from /proc, so it needs Linux.
 */
#include "api/http.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/http_server.h"
#include "support/test_certs.h"

namespace murmo::api {
namespace {

using testing::Reply;
using testing::StreamedBody;
using testing::TestHttpServer;

// One mebibyte in bytes, used for the slack allowed above the reply bound.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A size from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
std::uint64_t status_bytes(const std::string& key) {
  // Lines look like "VmRSS:     1234 kB", and the value is in kibibytes, hence the multiply by
  // 1024 below.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // The prefix includes the colon so one key cannot match a longer key that starts with it;
    // stoull skips the leading spaces and stops at " kB".
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  // Reached only when the key is absent; the test is marked failed and 0 is returned.
  ADD_FAILURE() << "no " << key << " in /proc/self/status";
  return 0;
}

// Starts the peak resident size afresh from the current one.
void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Builds a client from options; the test is marked failed if build returns no value.
HttpClient client(HttpOptions options = {}) {
  auto c = HttpClient::build(std::move(options));
  EXPECT_TRUE(c.has_value());
  return *c;
}

// The client must send only lower-case header names, even when the caller wrote "Accept" or
// "X-Session-Id", and must add no Expect or Content-Type header of its own.
TEST(HttpClient, SendsLowerCaseHeadersAndTheUserAgent) {
  TestHttpServer server;
  server.script("/echo", {Reply::text(200, "hi").with_header("X-Reply-Header", "yes")});
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/echo");
  req.header("Accept", "application/json").header("X-Session-Id", "s-1");
  req.body = std::string(5000, 'a');  // large enough that curl would ask for 100-continue
  auto res = client().send(req);
  ASSERT_TRUE(res.has_value()) << res.error().to_string();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->text(), "hi");
  // Reply header lookup is by lower-case name, although the server sent "X-Reply-Header".
  EXPECT_EQ(res->header("x-reply-header"), "yes");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body.size(), 5000u);
  EXPECT_EQ(seen.header("user-agent"), "MurmoDesktop/1.0.1");
  EXPECT_EQ(seen.header("content-length"), "5000");
  EXPECT_FALSE(seen.header("expect").has_value());
  EXPECT_FALSE(seen.header("content-type").has_value());
  // Host is the one header exempt from the lower-case check.
  for (const auto& [name, value] : seen.headers) {
    if (name == "Host") continue;  // written by libcurl
    SCOPED_TRACE(name);
    for (char ch : name) EXPECT_FALSE(ch >= 'A' && ch <= 'Z');
  }
}

// A 302 with a Location is followed to its target; a 302 without one is returned as an ordinary
// response with status 302, not as an error.
TEST(HttpClient, FollowsRedirectsAndReportsOnesItCannotFollow) {
  TestHttpServer server;
  server.script("/moved", {Reply::text(302, "").with_header("Location", server.url("/here"))});
  server.script("/here", {Reply::json(200, "{}")});
  server.script("/nowhere", {Reply::text(302, "")});
  auto c = client();
  auto followed = c.send(HttpRequest::get(server.url("/moved")));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "{}");
  auto stuck = c.send(HttpRequest::get(server.url("/nowhere")));
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->status, 302);
}

// Each transport failure maps to a Kind and a fixed text. Request errors always name the URL;
// builder errors name it only when the URL itself parsed, as with a bad header value.
TEST(HttpClient, TransportFailuresUseTheCommonForms) {
  testing::ClosingServer closing;
  // A port nothing listens on, so the connection is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/api/me";
  struct Case {
    const char* name;
    HttpRequest request;
    TransportError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"refused", HttpRequest::get(refused), TransportError::Kind::Request,
       "error sending request for url (" + refused + ")"},
      {"closed without reply", HttpRequest::get(closing.url("/x")), TransportError::Kind::Request,
       "error sending request for url (" + closing.url("/x") + ")"},
      {"no URL", HttpRequest::get("not a url/api/me"), TransportError::Kind::Builder, "builder error"},
      {"other scheme", HttpRequest::get("ftp://127.0.0.1/x"), TransportError::Kind::Builder, "builder error"},
      {"bad header", HttpRequest::get(refused).header("authorization", "Bearer a\nb"), TransportError::Kind::Builder,
       "builder error for url (" + refused + ")"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto res = c.send(tc.request);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, tc.kind);
    EXPECT_EQ(res.error().to_string(), tc.text);
  }
}

// A reply whose body stops after 10 of 100 bytes still succeeds with its status; the body is left
// empty and the failure is reported in body_error instead.
TEST(HttpClient, ABodyCutShortKeepsTheStatus) {
  TestHttpServer server;
  server.script("/cut", {Reply::json(200, std::string(100, 'x')).cut(10)});
  auto res = client().send(HttpRequest::get(server.url("/cut")));
  ASSERT_TRUE(res.has_value()) << res.error().to_string();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  ASSERT_TRUE(res->body_error.has_value());
  EXPECT_EQ(*res->body_error, "error decoding response body for url (" + server.url("/cut") + ")");
}

// A body of 3 GiB, announced or chunked, and even on an error status, must end the send with
// TooLarge as soon as the 4 MiB bound is passed. It must also keep the bytes sent and the peak
// memory growth under 64 MiB.
TEST(HttpClient, AReplyOverTheBoundEndsAtOnceAndMemoryStaysFlat) {
  constexpr std::uint64_t kStreamed = std::uint64_t{3} << 30;
  struct Case {
    const char* name;
    int status;
    bool announce_length;
  };
  const Case cases[] = {
      {"announced length", 200, true},
      {"chunked", 200, false},
      {"error status, chunked", 500, false},
  };
  TestHttpServer server;
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    StreamedBody body{kStreamed, tc.announce_length};
    server.script("/api/me", {Reply::streamed(tc.status, body)});
    // Resets the high-water mark so VmHWM below measures only this send.
    reset_peak_resident();
    const std::uint64_t before = status_bytes("VmRSS");
    auto res = c.send(HttpRequest::get(server.url("/api/me")));
    const std::uint64_t peak = status_bytes("VmHWM");
    ASSERT_FALSE(res.has_value()) << "status " << res->status << ", " << res->body.size() << " bytes";
    EXPECT_EQ(res.error().kind, TransportError::Kind::TooLarge);
    EXPECT_EQ(res.error().to_string(), "reply body larger than 4 MiB for url (" + server.url("/api/me") + ")");
    RecordProperty(std::string(tc.name) + ": bytes sent", std::to_string(body.sent->load()));
    // std::min keeps the unsigned difference at 0 should the peak read below the earlier resident
    // size.
    RecordProperty(std::string(tc.name) + ": peak growth", std::to_string(peak - std::min(peak, before)));
    // Ended near the bound (plus what the sockets buffer), not gigabytes later.
    EXPECT_LT(body.sent->load(), 64 * kMiB);
    EXPECT_LT(peak - std::min(peak, before), 64 * kMiB);
  }
  // A reply of exactly the bound is whole.
  server.script("/max", {Reply::streamed(200, StreamedBody{kMaxReplyBodyBytes, false})});
  auto whole = c.send(HttpRequest::get(server.url("/max")));
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  EXPECT_EQ(whole->body.size(), kMaxReplyBodyBytes);
}

// The server holds the reply on a token nobody cancels, so the transfer stays in flight until the
// client's own token is cancelled.
TEST(HttpClient, CancellationAbortsATransferInFlight) {
  TestHttpServer server;
  base::CancellationToken never;
  server.script("/slow", {Reply::json(200, "late").held(never)});
  base::CancellationToken cancel;
  auto c = client();
  auto task = base::spawn([&] { return c.send(HttpRequest::get(server.url("/slow")), &cancel); });
  // Waits until the request has reached the server, so the cancel hits a transfer in flight rather
  // than one not yet started.
  ASSERT_TRUE(server.wait_for("/slow", 1));
  cancel.cancel();
  auto res = task.join();
  // The outer check is on what join returned; the inner one is the send result itself.
  ASSERT_TRUE(res.has_value());
  ASSERT_FALSE(res->has_value());
  EXPECT_EQ(res->error().kind, TransportError::Kind::Cancelled);

  // An already cancelled token sends nothing.
  auto again = c.send(HttpRequest::get(server.url("/slow")), &cancel);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, TransportError::Kind::Cancelled);
  // The count is still 1, so the second send with the cancelled token never reached the server.
  EXPECT_EQ(server.count("/slow"), 1u);
}

// Copies of a client share one state (use_count 2) and reuse its connection, seen as the same
// remote port; a separately built client opens its own.
TEST(HttpClient, CopiesShareOneConnectionCache) {
  TestHttpServer server;
  server.script("/a", {Reply::json(200, "1")});
  auto first = client();
  auto copy = first;
  EXPECT_EQ(first.use_count(), 2);
  ASSERT_TRUE(first.send(HttpRequest::get(server.url("/a"))).has_value());
  ASSERT_TRUE(copy.send(HttpRequest::get(server.url("/a"))).has_value());
  auto other = client();
  ASSERT_TRUE(other.send(HttpRequest::get(server.url("/a"))).has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);  // the same connection
  EXPECT_NE(seen[0].remote_port, seen[2].remote_port);  // another client's own
}

// The client trusts only the CA given in ca_file. A self-signed server is refused even with that
// option set, and a client on the system store refuses the test CA.
TEST(HttpClient, TlsTrustsOnlyWhatItIsTold) {
  testing::TempDir dir;
  auto pki = testing::make_test_pki(dir.path());
  TestHttpServer by_ca(testing::TlsFiles{pki.server_cert, pki.server_key});
  TestHttpServer self_signed(testing::TlsFiles{pki.self_signed_cert, pki.self_signed_key});
  by_ca.script("/v", {Reply::json(200, "ok")});
  self_signed.script("/v", {Reply::json(200, "ok")});

  HttpOptions with_ca;
  with_ca.ca_file = pki.ca_cert;
  auto trusting = client(with_ca);
  auto ok = trusting.send(HttpRequest::get(by_ca.url("/v")));
  ASSERT_TRUE(ok.has_value()) << ok.error().detail;
  EXPECT_EQ(ok->body, "ok");

  struct Case {
    const char* name;
    HttpClient client;
    std::string url;
  };
  const Case refused[] = {
      {"self-signed", trusting, self_signed.url("/v")},
      {"system store", client(), by_ca.url("/v")},
  };
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.name);
    auto res = tc.client.send(HttpRequest::get(tc.url));
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, TransportError::Kind::Request);
    EXPECT_EQ(res.error().to_string(), "error sending request for url (" + tc.url + ")");
  }
  // Only the one trusted request reached a handler; refused handshakes never did.
  EXPECT_EQ(by_ca.count("/v"), 1u);
  EXPECT_EQ(self_signed.count("/v"), 0u);
}

}  // namespace
}  // namespace murmo::api
