// The key type the XTest typer gives its spare keys, chosen from the types of
// the keymap as the server has it. Called by the typer on its thread.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace murmo::platform::x11 {

struct SpareType {
  int type = XkbTwoLevelIndex;  // index in the keymap's key types
  int width = 2;                // levels per group
  KeyCode level3_keycode = 0;   // the third-level key, when the levels need it
  unsigned num_lock_mods = 0;   // the modifiers Num Lock locks
};

// The key type of the spare keys: eight levels (Shift, the third-level
// key and Num Lock each choose a bit) where the keymap has such a type,
// as xkeyboard-config's EIGHT_LEVEL_LEVEL_FIVE_LOCK; else four (Shift and
// the third-level key, FOUR_LEVEL); otherwise two. The keymap's own types
// only: Xlib clients do not take up changes to key types once they have
// read the keymap. Num Lock is not taken for a shortcut modifier by
// applications, and the typer sets the locks anyway.
SpareType find_spare_type(XkbDescPtr xkb);

}  // namespace murmo::platform::x11
