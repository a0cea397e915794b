// The state of the X core keyboard that typing must leave as it found it: its
// locked and latched modifiers and group, its keymap as XKB describes it (with
// each key's explicit flags), which keys auto-repeat and how fast; read from a
// connection of its own. TypingTest checks it around every typing test.
// Desktop tests only (needs scripts/test-env); test threads.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace murmo::testing {

struct KeyboardSnapshot {
  unsigned locked_mods = 0;
  unsigned latched_mods = 0;
  unsigned base_mods = 0;
  int locked_group = 0;
  int latched_group = 0;
  std::vector<unsigned long> keysyms;         // every keycode's keysyms, in order
  std::string xkb_keymap;                     // xkbcomp's text of the whole keymap
  std::vector<unsigned char> explicit_flags;  // each keycode's XKB explicit components (Xkb*Explicit*Mask)
  std::vector<unsigned char> auto_repeats;    // one bit per keycode: whether it repeats
  bool repeat_on = false;                     // keys repeat at all
  unsigned repeat_delay_ms = 0;               // before a held key repeats
  unsigned repeat_interval_ms = 0;            // between repeats
  bool operator==(const KeyboardSnapshot&) const = default;
};

KeyboardSnapshot keyboard_snapshot();

// What differs between two snapshots, one line each ("" when nothing does).
std::string keyboard_difference(const KeyboardSnapshot& before, const KeyboardSnapshot& after);

void PrintTo(const KeyboardSnapshot& snapshot, std::ostream* out);

// Waits (up to a minute) until the typers of this process have emptied the
// spare keys they lent characters to, as they do once typing pauses.
void wait_for_spare_keys_emptied();

// For tests that type: skips outside the desktop session, and fails a test
// after which the keyboard is not as the test found it, once the spare keys
// are empty again.
class TypingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  bool checked_ = false;
  KeyboardSnapshot found_;
  void* connection_ = nullptr;  // a Display, held for the test
};

}  // namespace murmo::testing
