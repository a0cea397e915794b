// Texts for typing tests and benchmarks: plain ASCII, and a mix of characters
// that are mostly not on a US keymap. Deterministic.
#pragma once

#include <string>

namespace murmo::testing {

// `chars` printable ASCII characters, spaces included, all symbols present.
std::string ascii_text(std::size_t chars);

// 300 characters: accents, CJK, emoji, symbols and ASCII, with one line break
// and one tab, and runs of consecutive characters that are not on the keymap.
std::string mixed_text();

// `n` different CJK ideographs from U+4E00 on: none is on a keymap of the
// tests, and more than 576 need more than one mapping of the spare keys.
std::string distinct_cjk(int n);

}  // namespace murmo::testing
