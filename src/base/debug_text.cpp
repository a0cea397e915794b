/*
 * Formats text for logs: quote_debug wraps it in double quotes with escapes, and shortened cuts it
 * to a number of code points and marks the cut.
 */
#include "base/debug_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text_escape.h"
#include "base/utf8.h"

namespace murmo::base {

namespace {

constexpr ShortEscape kEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"},
};

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (append_short_escape(out, kEscapes, static_cast<char>(c))) continue;
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\u{{{:x}}}", c);
    else
      out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string shortened(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) {
    // An invalid byte counts as one character so the loop always advances; max_chars 3 on "héllo"
    // stops at byte 4 and yields "hél" plus the marker.
    at += std::max<std::size_t>(1, utf8::sequence_length(text.substr(at)));
  }
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
}

}  // namespace murmo::base
