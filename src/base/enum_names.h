// One name table per enum: each value with its wire name (pages, files) and its
// log form, so the two cannot drift apart. Header only; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace murmo::base {

template <class E>
struct EnumName {
  E value;
  std::string_view wire;  // "idle"
  std::string_view log;   // "Idle"
};

// The entry of `value`, or `fallback`'s when the table has none (a value that
// came from outside and is out of range).
template <class E, std::size_t N>
constexpr const EnumName<E>& enum_name(const EnumName<E> (&table)[N], E value, E fallback) {
  for (const auto& entry : table)
    if (entry.value == value) return entry;
  for (const auto& entry : table)
    if (entry.value == fallback) return entry;
  return table[0];
}

}  // namespace murmo::base
