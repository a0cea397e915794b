/*
 * Tests the update check: parsing version text and comparing it against the running version 1.0.1,
 * decoding the version manifest, fetching the manifest over HTTP and picking this platform's
 * entry, and the error texts that end a failed check. Each test calls the functions directly,
 * either with fixed inputs or against a local test HTTP server that replays scripted replies for
 * each path.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace murmo::update {
namespace {

using testing::Reply;
using testing::TestHttpServer;

TEST(UpdateCheck, VersionTextsAgainstTheCurrentVersion) {
  struct Case {
    std::string text;
    Version parsed;
    bool newer;
  };
  // Surrounding whitespace is trimmed and any number of lowercase v's is stripped, but an
  // uppercase V parses to nothing. Missing parts are zero and parts past the third are ignored. A
  // pre-release or build suffix is cut off, so 1.0.1-beta.3 equals 1.0.1 and is not newer.
  const Case cases[] = {
      {"1.0.1", {1, 0, 1}, false},
      {"1.0.2", {1, 0, 2}, true},
      {"v1.1", {1, 1, 0}, true},
      {"vv1.1", {1, 1, 0}, true},
      {" 2 ", {2, 0, 0}, true},
      {"\xC2\xA0"
       "2\t",
       {2, 0, 0},
       true},
      {"V2.0.0", {0, 0, 0}, false},
      {"1.0.1-beta.3", {1, 0, 1}, false},
      {"1.0.2+build.7", {1, 0, 2}, true},
      {"1..5", {1, 0, 5}, true},
      {"+2.0.0", {0, 2, 0}, false},
      {"4294967296.0.0", {0, 0, 0}, false},
      {"4294967295.0.0", {4294967295u, 0, 0}, true},
      {"1.0.00000000002", {1, 0, 2}, true},
      {"0004294967295.00000000000.1", {4294967295u, 0, 1}, true},
      {"1.0.00000000004294967296", {1, 0, 0}, false},
      {"1.0.99999999999999999999999", {1, 0, 0}, false},
      {"", {0, 0, 0}, false},
      {"1.0.x", {1, 0, 0}, false},
      {"0.9.9.9", {0, 9, 9}, false},
  };
  // Parsing stops at the first part that is not a number or that overflows, and keeps the parts
  // before it. So 4294967296 as the major gives 0.0.0, while one less is the largest accepted. An
  // overflowing patch leaves 1.0.0, and leading zeros do not count toward the overflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.parsed);
    EXPECT_EQ(is_newer_version(c.text, "1.0.1"), c.newer);
  }
  // Equal and older versions never count as newer.
  EXPECT_FALSE(is_newer_version("1.0.1", "1.0.1"));
  EXPECT_FALSE(is_newer_version("1.0.0", "1.0.1"));
}

TEST(UpdateCheck, ManifestDecoding) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error_start;  // nothing: decodes
  };
  // Unknown keys are ignored, but every known field is type-checked. A null, a list or a repeated
  // known key fails, and so does an incomplete entry for any platform, not only this one.
  const Case cases[] = {
      {"empty object", "{}", std::nullopt},
      {"empty platforms", R"({"platforms":{}})", std::nullopt},
      {"unknown keys and trailing space",
       R"({"x":[1,{"y":null}],"platforms":{"linux":{"version":"2","download_url":"u","extra":1}}} )"
       "\n",
       std::nullopt},
      {"platforms null", R"({"platforms":null})", "decode manifest: invalid type: null"},
      {"platforms a list", R"({"platforms":[]})", "decode manifest: invalid type"},
      {"platforms twice", R"({"platforms":{},"platforms":{}})", "decode manifest: duplicate field `platforms`"},
      {"other platform incomplete",
       R"({"platforms":{"linux":{"version":"2","download_url":"u"},"mac":{"version":"3"}}})",
       "decode manifest: missing field `download_url`"},
      {"version null", R"({"platforms":{"linux":{"version":null,"download_url":"u"}}})",
       "decode manifest: invalid type: null"},
      {"entry key twice", R"({"platforms":{"linux":{"version":"2","version":"3","download_url":"u"}}})",
       "decode manifest: duplicate field `version`"},
      {"entry key twice in a later entry of the same platform",
       R"({"platforms":{"linux":{"version":"2","download_url":"a"},"linux":{"version":"3","version":"4","download_url":"b"}}})",
       "decode manifest: duplicate field `version`"},
      {"entry key twice in the earlier entry of the same platform",
       R"({"platforms":{"linux":{"version":"2","download_url":"a","download_url":"c"},"linux":{"version":"3","download_url":"b"}}})",
       "decode manifest: duplicate field `download_url`"},
      {"later entry of the same platform incomplete",
       R"({"platforms":{"linux":{"version":"2","download_url":"a"},"linux":{"version":"3"}}})",
       "decode manifest: missing field `download_url`"},
      {"released_at a number", R"({"platforms":{"linux":{"version":"2","download_url":"u","released_at":5}}})",
       "decode manifest: invalid type"},
      {"trailing characters", "{} x", "decode manifest: "},
      {"not json", "<html>", "decode manifest: "},
  };
  // Only the start of each message is fixed, so cases such as trailing characters or not-JSON pin
  // just the common prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode_manifest(c.text);
    if (!c.error_start) {
      EXPECT_TRUE(m.has_value()) << m.error().message();
      continue;
    }
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().message().starts_with(*c.error_start)) << m.error().message();
  }
  // When a platform key repeats, the last entry wins, yet each earlier entry is still checked in
  // full, as the failing duplicate cases in the table require.
  auto later = decode_manifest(
      R"({"platforms":{"linux":{"version":"2","download_url":"a"},"linux":{"version":"3","download_url":"b"}}})");
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_EQ(later->platforms.at("linux").version, "3");
  EXPECT_EQ(later->platforms.at("linux").download_url, "b");
  // The mac entry between repeated linux entries is kept, and the optional released_at is taken
  // from the last linux entry.
  auto third = decode_manifest(
      R"({"platforms":{"linux":{"version":"2","download_url":"a"},"mac":{"version":"5","download_url":"m"},)"
      R"("linux":{"version":"3","download_url":"b"},"linux":{"version":"4","download_url":"c","released_at":"d"}}})");
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(third->platforms.at("linux").version, "4");
  EXPECT_EQ(third->platforms.at("linux").released_at, "d");
  EXPECT_EQ(third->platforms.at("mac").version, "5");
}

TEST(UpdateCheck, RepliesWithTheEntryForThisPlatform) {
  TestHttpServer server;
  struct Case {
    const char* name;
    Reply reply;
    std::string json;
  };
  // The check picks the linux entry. available is true only when that entry's version is newer
  // than 1.0.1. With no linux entry, every field except current_version and platform comes back
  // null.
  const Case cases[] = {
      {"newer",
       Reply::json(
           200,
           R"({"platforms":{"linux":{"version":"1.2.0","download_url":"https://dl/1.2.0","released_at":"2026-12-01"},)"
           R"("windows":{"version":"9.9.9","download_url":"https://dl/win"}}})"),
       R"({"current_version":"1.0.1","available":true,"latest_version":"1.2.0","download_url":"https://dl/1.2.0","released_at":"2026-12-01","platform":"linux"})"},
      {"same version, no date",
       Reply::json(200, R"({"platforms":{"linux":{"version":"1.0.1","download_url":"u","released_at":null}}})"),
       R"({"current_version":"1.0.1","available":false,"latest_version":"1.0.1","download_url":"u","released_at":null,"platform":"linux"})"},
      {"only another platform", Reply::json(200, R"({"platforms":{"windows":{"version":"2.0.0","download_url":"w"}}})"),
       R"({"current_version":"1.0.1","available":false,"latest_version":null,"download_url":null,"released_at":null,"platform":"linux"})"},
      {"empty", Reply::json(200, "{}"),
       R"({"current_version":"1.0.1","available":false,"latest_version":null,"download_url":null,"released_at":null,"platform":"linux"})"},
      {"bytes that are not UTF-8",
       Reply::json(
           200, "{\"platforms\":{\"linux\":{\"version\":\"1.0.3\",\"download_url\":\"u\",\"released_at\":\"a\xFF\"}}}"),
       "{\"current_version\":\"1.0.1\",\"available\":true,\"latest_version\":\"1.0.3\",\"download_url\":\"u\","
       "\"released_at\":\"a\xEF\xBF\xBD\",\"platform\":\"linux\"}"},
  };
  // Each case gets its own path, so the scripted replies do not mix between cases.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = "/b" + std::to_string(n++);
    server.script(base + "/version.json", {c.reply});
    // Extra trailing slashes on the base are dropped, so the request goes to /b0/version.json, as
    // the assertions after the loop check.
    auto info = check_for_update(server.url(base + "//"));
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(update_info_json(*info), c.json);
  }
  // The first recorded request shows the check sends a GET that asks for JSON, names the program
  // and its version in the user agent, and carries no authorization.
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/b0/version.json");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "MurmoDesktop/1.0.1");
  EXPECT_FALSE(seen.header("authorization").has_value());
}

TEST(UpdateCheck, FailuresEndTheCheckWithTheirTexts) {
  TestHttpServer server;
  server.script("/a/version.json", {Reply::text(503, "down")});
  server.script("/b/version.json", {Reply::text(404, "")});
  server.script("/c/version.json", {Reply::text(499, "")});
  server.script("/d/version.json", {Reply::json(200, R"({"platforms":{"linux":{"version":"2"}}})")});
  server.script("/e/version.json", {Reply::json(200, R"({"platforms":{}})").cut(5)});
  // A port with nothing listening, so the connection is refused before any reply.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  struct Case {
    std::string base;
    std::string error;
    bool prefix_only;
  };
  // Non-success statuses are reported with their reason phrase, or a placeholder for an unassigned
  // code like 499. A body cut short fails while it is being read, and a base that is no URL fails
  // before anything is sent.
  const Case cases[] = {
      {server.url("/a"), "update check failed: 503 Service Unavailable", false},
      {server.url("/b"), "update check failed: 404 Not Found", false},
      {server.url("/c"), "update check failed: 499 <unknown status code>", false},
      {server.url("/d"), "decode manifest: missing field `download_url`", true},
      {server.url("/e"), "error decoding response body for url (" + server.url("/e/version.json") + ")", false},
      {refused, "error sending request for url (" + refused + "/version.json)", false},
      {"no url", "builder error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto info = check_for_update(c.base);
    ASSERT_FALSE(info.has_value());
    // The decoding error continues past the field name, so only its start is fixed.
    if (c.prefix_only) {
      EXPECT_TRUE(info.error().message().starts_with(c.error)) << info.error().message();
    } else {
      EXPECT_EQ(info.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace murmo::update
