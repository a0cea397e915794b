// The lock and modifier state of the X core keyboard and its keysyms, read
// from a connection of its own. Desktop tests only (needs scripts/test-env).
#pragma once

#include <vector>

namespace murmo::testing {

struct KeyboardSnapshot {
  unsigned locked_mods = 0;
  unsigned base_mods = 0;
  int locked_group = 0;
  std::vector<unsigned long> keysyms;  // every keycode's keysyms, in order
  bool operator==(const KeyboardSnapshot&) const = default;
};

KeyboardSnapshot keyboard_snapshot();

}  // namespace murmo::testing
