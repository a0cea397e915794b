/*
 * Generates fixed texts from a linear congruential generator with constant seeds, so every run
 * yields the same characters.
 */
#include "support/sample_texts.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace murmo::testing {

std::string ascii_text(std::size_t chars) {
  std::string out;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < chars; ++i) {
    state = state * 1103515245u + 12345u;
    if (i < 95) {
      // With chars below 95, only a prefix of the printable range appears.
      out.push_back(static_cast<char>(0x20 + i));  // every printable character once
    } else if ((state >> 16) % 7 == 0) {
      out.push_back(' ');
    } else {
      // A value from 0 to 93 taken from the high bits keeps characters in '!' through '~'.
      out.push_back(static_cast<char>(0x21 + (state >> 16) % 94));
    }
  }
  return out;
}

std::string mixed_text() {
  // Each entry is one character.
  static constexpr std::array<std::string_view, 48> kPool = {
      "é",  "à",  "ü",  "ñ",  "ç",  "ø",    "Å",  "ß",  "œ",  "Ł",  "ž",  "ő",   //
      "日", "本", "語", "中", "文", "字",   "한", "국", "あ", "カ", "漢", "話",  //
      "😀",  "🎉",  "👍",  "🚀",  "❤",  "🙂", "€",  "£",  "©",  "±",  "→",  "✓",   //
      "—",  "…",  "°",  "½",  "a",  "b",    "Z",  "7",  "?",  "{",  " ",  ",",
  };
  std::string out;
  std::uint32_t state = 777;
  for (int i = 0; i < 300; ++i) {
    // These two positions do not advance the generator; the other 298 each pick one pool entry.
    if (i == 120) {
      out += '\n';
      continue;
    }
    if (i == 200) {
      out += '\t';
      continue;
    }
    state = state * 1103515245u + 12345u;
    out += kPool[(state >> 16) % kPool.size()];
  }
  return out;
}

std::string distinct_cjk(int n) {
  std::string out;
  // Consecutive code points, so each is distinct; n of 0 or less gives an empty string.
  for (int i = 0; i < n; ++i) base::utf8::append(out, static_cast<char32_t>(0x4E00 + i));
  return out;
}

}  // namespace murmo::testing
