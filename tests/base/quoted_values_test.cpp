// Failure texts name a value of the wrong kind by a short prefix of it, so that
// a huge reply or settings file gives a short error and log line.
#include <gtest/gtest.h>

#include <string>

#include "api/client.h"
#include "api/records.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace murmo {
namespace {

// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kEllipsis = "\xE2\x80\xA6";

// shortened keeps up to 40 characters and adds kEllipsis only when something is cut. The 41
// accents take 82 bytes; their first 40 characters are 80 bytes. A lone 0xFF byte counts as one
// character, so 39 x's plus that byte make the 40 that are kept.
TEST(QuotedValues, AValueIsQuotedByItsFirstFortyCharacters) {
  const std::string forty(40, 'x');
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += e_acute;
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"short", "tok", "tok"},
      {"forty", forty, forty},
      {"forty-one", forty + "y", forty + kEllipsis},
      {"characters, not bytes", accents, accents.substr(0, 80) + kEllipsis},
      {"a byte that is not UTF-8 counts as one", std::string(39, 'x') + "\xFF" + "yz",
       std::string(39, 'x') + "\xFF" + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::shortened(c.text), c.shown);
  }
}

// The reply's reader failure, the Protocol text and the ERROR line of a reply
// of 4 MiB whose values have the wrong kind.
TEST(QuotedValues, AHugeReplyGivesAShortErrorAndLogLine) {
  // 100 bytes less than 4 MiB, so the whole body stays near 4 MiB.
  const std::string big(4 * kMiB - 100, 'v');
  const std::string prefix = std::string(40, 'v') + kEllipsis;
  std::string ones;
  // "1," repeated kMiB times is 2 MiB. In the expected text, the opening "[" counts as the first
  // of the 40 characters, leaving 39 characters from ones.
  for (std::size_t i = 0; i < kMiB; ++i) ones += "1,";
  struct Case {
    const char* name;
    std::string body;
    std::string failure;  // the reader's text up to its position
  };
  const Case cases[] = {
      {"a string for a record", R"({"token":"t","user":")" + big + "\"}",
       "invalid type: string \"" + prefix + "\", expected struct UserSummary"},
      {"a lenient credit string", R"({"token":"t","plan":{"credit_balance_cents":")" + big + "\"}}",
       "string \"" + prefix + "\" not an i64: invalid digit found in string"},
      {"a lenient credit array", R"({"token":"t","plan":{"credit_balance_cents":[)" + ones + "1]}}",
       "expected number/string for i64, got [" + ones.substr(0, 39) + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HttpResponse reply;
    reply.status = 200;
    reply.body = c.body;
    // A new Capture for each case, so cap.text() measures only this decode's log.
    base::log::Capture cap;
    auto decoded = api::map_auth_response(reply);
    ASSERT_FALSE(decoded.has_value());
    const std::string text = api::fmt_api_error(decoded.error());
    // The reader's failure must be followed by its position, and the whole error text must stay
    // far below the size of the body.
    EXPECT_NE(text.find("decode response: " + c.failure + " at line 1 column "), std::string::npos)
        << text.substr(0, 300);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_LT(cap.text().size(), 1200u);
  }
}

TEST(QuotedValues, AHugeSettingsFileGivesAShortWarning) {
  testing::TempDir dir;
  const std::string big(8 * kMiB, 'k');
  const std::string prefix = std::string(40, 'k') + kEllipsis;
  struct Case {
    const char* name;
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"a string for a boolean", "{\"autostart\": \"" + big + "\"}",
       "invalid type: string \"" + prefix + "\", expected a boolean at line 1 column "},
      {"a repeated unknown key", "{\"" + big + "\": 1, \"" + big + "\": 2}",
       "duplicate field `" + prefix + "` at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("settings.json");
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.file.data(), 1, c.file.size(), f);
      std::fclose(f);
    }
    base::log::Capture cap;
    (void)settings::read_settings_file(path);
    ASSERT_EQ(cap.records().size(), 1u);
    const auto err = cap.records()[0].field("err");
    ASSERT_TRUE(err.has_value());
    // quote_debug gives c.err in quotes. Dropping the closing quote lets the logged field match as
    // a prefix, since the field goes on past it with the column number.
    const std::string quoted = base::quote_debug(c.err);
    EXPECT_TRUE(err->starts_with(quoted.substr(0, quoted.size() - 1))) << err->substr(0, 300);
    EXPECT_LT(cap.text().size(), 600u);
  }
}

}  // namespace
}  // namespace murmo
