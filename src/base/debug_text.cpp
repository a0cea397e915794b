#include "base/debug_text.h"

#include <fmt/format.h>

#include "base/text_escape.h"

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

}  // namespace murmo::base
