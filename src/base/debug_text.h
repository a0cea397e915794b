// Texts shown the way a debug print shows them (log fields, failure messages).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::base {

// The text in double quotes with backslash escapes for quotes, backslashes,
// \n, \r, \t and \0, and \u{hex} for the other control characters: "a\"b\n".
std::string quote_debug(std::string_view text);

// How many characters of a value a failure text quotes.
inline constexpr std::size_t kQuotedChars = 40;
// The first `max_chars` characters of `text` and "…" when there were more, so
// that a failure text stays short however long the value it names is. A byte
// that is not UTF-8 counts as one character.
std::string shortened(std::string_view text, std::size_t max_chars = kQuotedChars);

}  // namespace murmo::base
