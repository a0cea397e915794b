// Texts shown the way a debug print shows them (log fields, failure messages).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace murmo::base {

// The text in double quotes with backslash escapes for quotes, backslashes,
// \n, \r, \t and \0, and \u{hex} for the other control characters: "a\"b\n".
std::string quote_debug(std::string_view text);

}  // namespace murmo::base
