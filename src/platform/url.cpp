/*
 * Form-decodes a query string. form_decode splits it into pairs. decode_component turns "+" and
 * valid %XX escapes into bytes, then makes the result valid UTF-8.
 */
#include "platform/url.h"

#include "base/utf8.h"

namespace murmo::platform {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoded bytes may form invalid UTF-8, for example from "%FF", so lossy conversion is applied
  // last.
  return base::utf8::lossy(bytes);
}

}  // namespace

std::vector<FormPair> form_decode(std::string_view query) {
  std::vector<FormPair> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // With no "&" left, the rest becomes empty, which ends the loop after this piece.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Skips the empty pieces in "a&&b" or a trailing "&".
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // "flag" with no "=" gives name "flag" and value "".
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.push_back({decode_component(name), decode_component(value)});
  }
  return pairs;
}

}  // namespace murmo::platform
