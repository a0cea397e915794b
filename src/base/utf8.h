// UTF-8 as the program checks, repairs, decodes and writes it. Well-formed
// means no overlong forms, no surrogates and nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::base::utf8 {

// Length of the well-formed sequence at the start of `s`, or 0 (also for an empty `s`).
std::size_t sequence_length(std::string_view s);
// The code point of one well-formed sequence (as sequence_length measured it).
char32_t code_point(std::string_view sequence);
bool is_valid(std::string_view bytes);
// `text` with each maximal invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);
void append(std::string& out, char32_t cp);

}  // namespace murmo::base::utf8
