#include "base/utf8.h"

#include <cstdint>

namespace murmo::utf8 {

std::size_t sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint32_t min;
  std::uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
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
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k, unsigned char lo, unsigned char hi) { return k < n && p[k] >= lo && p[k] <= hi; };
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // How far the sequence stays valid decides how many bytes one U+FFFD takes.
    std::size_t good = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      if (cont(i + 1, 0x80, 0xBF)) good = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (cont(i + 1, lo, hi)) {
        good = 2;
        if (cont(i + 2, 0x80, 0xBF)) good = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (cont(i + 1, lo, hi)) {
        good = 2;
        if (cont(i + 2, 0x80, 0xBF)) {
          good = 3;
          if (cont(i + 3, 0x80, 0xBF)) good = 4;
        }
      }
    }
    if (len != 0 && good == len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += good;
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

}  // namespace murmo::utf8
