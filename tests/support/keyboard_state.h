// The lock and modifier state of the X core keyboard, its keysyms and which
// keys auto-repeat, read from a connection of its own. Desktop tests only (needs scripts/test-env).
#pragma once

#include <vector>

namespace murmo::testing {

struct KeyboardSnapshot {
  unsigned locked_mods = 0;
  unsigned base_mods = 0;
  int locked_group = 0;
  std::vector<unsigned long> keysyms;       // every keycode's keysyms, in order
  std::vector<unsigned char> auto_repeats;  // one bit per keycode: whether it repeats
  unsigned repeat_delay_ms = 0;             // before a held key repeats
  unsigned repeat_interval_ms = 0;          // between repeats
  bool operator==(const KeyboardSnapshot&) const = default;
};

KeyboardSnapshot keyboard_snapshot();

}  // namespace murmo::testing
