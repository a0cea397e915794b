/*
 * Checks two URL helpers. form_decode splits a query string into key and value pairs the way form
 * data is read. The GLib-backed gtk::parse_url breaks an absolute URL into scheme, userinfo, host,
 * port, path, query and fragment, and fails on input it rejects.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include "platform/linux/glib_url.h"

namespace murmo::platform {
namespace {

// Empty pieces between ampersands vanish, a key without '=' gets an empty value and only the first
// '=' splits. '+' and %XX escapes decode in keys and values alike, with hex digits in either case.
TEST(FormDecode, PairsAsFormDataReadsThem) {
  struct Case {
    const char* query;
    std::vector<FormPair> pairs;
  } cases[] = {
      {"", {}},
      {"code=abc", {{"code", "abc"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"code=a%2Bb+c", {{"code", "a+b c"}}},
      {"na+me%3D=v%26w", {{"na me=", "v&w"}}},
      {"c=%e2%82%AC", {{"c", "\xE2\x82\xAC"}}},
      // Not escapes: kept as written.
      {"c=%zz&d=50%&e=%4", {{"c", "%zz"}, {"d", "50%"}, {"e", "%4"}}},
      // Not UTF-8 once decoded: U+FFFD for each bad sequence.
      {"c=%FF%FEx", {{"c", "\xEF\xBF\xBD\xEF\xBF\xBDx"}}},
      {"c=%C3", {{"c", "\xEF\xBF\xBD"}}},
      {"c=%00", {{"c", std::string(1, '\0')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(form_decode(c.query), c.pairs);
  }
}

TEST(GlibUrl, PartsOfAbsoluteUrls) {
  // The scheme comes back lowercased while the host keeps its case, and the query stays
  // percent-encoded.
  auto url = gtk::parse_url("MURMO://me:pw@Auth:8080/callback/x?code=a%2Bb#frag");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->scheme, "murmo");
  EXPECT_EQ(url->userinfo, "me:pw");
  EXPECT_EQ(url->host, "Auth");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path, "/callback/x");
  EXPECT_EQ(url->query, "code=a%2Bb");
  EXPECT_EQ(url->fragment, "frag");

  auto no_host = gtk::parse_url("murmo:auth/callback?code=x");
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->host, std::nullopt);
  EXPECT_EQ(no_host->path, "auth/callback");

  // An invalid escape fails the parse, unlike form_decode, which keeps it; port 70000 is above the
  // 65535 maximum.
  for (const char* bad : {"", "relative/path", "murmo://auth/callback?code=%zz", "murmo://auth:70000/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(gtk::parse_url(bad));
  }
  EXPECT_FALSE(gtk::parse_url(std::string("murmo://auth/\0x", 15)));
}

}  // namespace
}  // namespace murmo::platform
