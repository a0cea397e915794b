// The short escapes of a quoted text form, as a table per form (JSON strings,
// debug prints), so each form lists its escapes as data. Header only; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::base {

struct ShortEscape {
  char raw;
  std::string_view escaped;  // "\\n"
};

// Appends the table's escape of `c` to `out`; false, appending nothing, when the
// table has none for it.
template <std::size_t N>
bool append_short_escape(std::string& out, const ShortEscape (&table)[N], char c) {
  for (const auto& entry : table) {
    if (entry.raw == c) {
      out += entry.escaped;
      return true;
    }
  }
  return false;
}

}  // namespace murmo::base
