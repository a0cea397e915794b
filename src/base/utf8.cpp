#include "base/utf8.h"

namespace murmo::base::utf8 {

namespace {

struct Scan {
  std::size_t length;  // what the lead byte announces; 0 for a byte that cannot lead
  std::size_t valid;   // how many bytes of it are well-formed (at least 1)
};

// The lead byte fixes the length and the range of the second byte, which rules
// out overlong forms, surrogates and code points past U+10FFFF.
Scan scan(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {1, 1};
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t valid = 1;
  while (valid < length && valid < s.size()) {
    const auto b = static_cast<unsigned char>(s[valid]);
    if (b < lo || b > hi) break;
    ++valid;
    lo = 0x80, hi = 0xBF;
  }
  return {length, valid};
}

}  // namespace

std::size_t sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const Scan r = scan(s);
  return r.valid == r.length ? r.length : 0;
}

char32_t code_point(std::string_view sequence) {
  const auto b0 = static_cast<unsigned char>(sequence[0]);
  static constexpr unsigned char kLeadMask[] = {0x7F, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = b0 & kLeadMask[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return cp;
}

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(bytes.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // How far the sequence stays well-formed decides how many bytes one U+FFFD takes.
    const Scan r = scan(s.substr(i));
    if (r.valid == r.length) {
      out.append(s.substr(i, r.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += r.valid;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace murmo::base::utf8
