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

}  // namespace murmo::testing
