/*
 * Table tests for the utf8 helpers. They cover is_valid on well-formed and broken byte strings,
 * and lossy putting the replacement sequence where input is invalid. They also check that append,
 * sequence_length and code_point round-trip code points at each encoded length.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace murmo::base::utf8 {
namespace {

TEST(Utf8, WellFormedness) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  // The last case is built with an explicit length of 3 because a plain literal would stop at the
  // embedded NUL. A NUL byte must count as valid.
  const Case cases[] = {
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid(c.bytes), c.ok);
  }
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Valid text passes through lossy unchanged, and the valid bytes around a bad sequence are kept
  // as they are.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x99", "caf\xC3\xA9 \xF0\x9F\x8E\x99"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x8E"
       "x",
       "\xEF\xBF\xBD"
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy(c.in), c.out);
  }
}

TEST(Utf8, CodePointsRoundTripAtEveryLength) {
  for (char32_t cp : {U'\0', U'a', U'\x7F', U'\x80', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\uFFFF',
                      U'\U00010000', U'\U0001F399', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    std::string bytes;
    append(bytes, cp);
    // Equal lengths show that append wrote exactly one sequence and that sequence_length reads its
    // lead byte correctly.
    ASSERT_EQ(sequence_length(bytes), bytes.size());
    EXPECT_EQ(code_point(bytes), cp);
  }
  // An empty string holds no sequence, so its length is 0.
  EXPECT_EQ(sequence_length(""), 0u);
}

}  // namespace
}  // namespace murmo::base::utf8
