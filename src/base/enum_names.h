// One name table per enum: each value with its wire name (pages, files) and its
// log form, so the two cannot drift apart. Header only; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace murmo::base {

template <class E>
struct EnumName {
  E value;
  std::string_view wire;  // "idle"; empty for an enum that never leaves the process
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

// The value whose wire name is exactly `wire`, or none.
template <class E, std::size_t N>
constexpr std::optional<E> enum_from_wire(const EnumName<E> (&table)[N], std::string_view wire) {
  for (const auto& entry : table)
    if (!entry.wire.empty() && entry.wire == wire) return entry.value;
  return std::nullopt;
}

}  // namespace murmo::base
