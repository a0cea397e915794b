#include "base/debug_text.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace murmo::base {
namespace {

// Log fields and failure texts quote the same way.
TEST(DebugText, QuotesLikeADebugPrintEverywhere) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote_debug(c.text), c.quoted);
    EXPECT_EQ(base::log::str("f", c.text).value, c.quoted);
  }
}

}  // namespace
}  // namespace murmo::base
