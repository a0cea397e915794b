/*
 * Picks the key type and width that the spare keys are given, from the keymap's own types. It
 * first scans every key that has groups and a modifier in the modmap for the first one whose group
 * 0, level 0 keysym is ISO_Level3_Shift and the first that is Num_Lock, keeping their modifier
 * masks. With a third-level key it tries eight levels, then four, and among the types that fit it
 * keeps the one with the fewest levels; otherwise the defaults (two levels) stand.
 */
#include "platform/linux/x11_spare_type.h"

#include <X11/keysym.h>

#include <initializer_list>

namespace murmo::platform::x11 {

SpareType find_spare_type(XkbDescPtr xkb) {
  SpareType out;
  unsigned level3_mods = 0;
  for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
    const auto keycode = static_cast<KeyCode>(k);
    if (XkbKeyNumGroups(xkb, keycode) == 0 || xkb->map->modmap == nullptr || xkb->map->modmap[keycode] == 0) {
      continue;
    }
    // Only group 0, level 0 is looked at, so a key that has the third-level or Num Lock keysym
    // only on another level is not found.
    const KeySym keysym = XkbKeySymEntry(xkb, keycode, 0, 0);
    if (keysym == XK_ISO_Level3_Shift && out.level3_keycode == 0) {
      out.level3_keycode = keycode;
      level3_mods = xkb->map->modmap[keycode];
    } else if (keysym == XK_Num_Lock && out.num_lock_mods == 0) {
      out.num_lock_mods = xkb->map->modmap[keycode];
    }
  }
  // Without a third-level key no type can select levels 2 and 3, so the two-level default is
  // returned.
  if (out.level3_keycode == 0) return out;
  // What each level's bits stand for.
  const unsigned bits[] = {ShiftMask, level3_mods, out.num_lock_mods};
  for (int width : {8, 4}) {
    // Eight levels need Num Lock's modifiers apart from Shift's and the third-level key's; an
    // overlap would make two level bits send the same modifiers.
    if (width == 8 && (out.num_lock_mods == 0 || (out.num_lock_mods & (ShiftMask | level3_mods)) != 0)) continue;
    int type_levels = 0;
    for (int t = 0; t < xkb->map->num_types; ++t) {
      const XkbKeyTypeRec& type = xkb->map->types[t];
      // A type is skipped when it has too few levels, or when a fitting type with no more levels
      // than it was already kept.
      if (type.num_levels < width || (type_levels != 0 && type.num_levels >= type_levels)) continue;
      // The level an active map entry gives for exactly these modifiers; no entry means level 0
      // for no modifiers and -1 (no match) otherwise.
      auto level_for = [&](unsigned mods) {
        mods &= type.mods.mask;
        for (int e = 0; e < type.map_count; ++e) {
          if (type.map[e].active && type.map[e].mods.mask == mods) return static_cast<int>(type.map[e].level);
        }
        return mods == 0 ? 0 : -1;
      };
      bool fits = true;
      for (int level = 0; level < width && fits; ++level) {
        // Each level bit adds its modifiers, e.g. level 5 (bits 1 and 4) is Shift plus Num Lock's
        // modifiers, and must come out as level 5.
        unsigned mods = 0;
        for (int b = 0; b < 3; ++b) {
          if ((level & (1 << b)) != 0) mods |= bits[b];
        }
        // Every modifier that chooses a level is one the type consumes.
        fits = level_for(mods) == level && (mods & ~type.mods.mask) == 0;
      }
      if (!fits) continue;
      out.type = t;
      out.width = width;
      type_levels = type.num_levels;
    }
    // out.width starts at 2, so it equals 8 or 4 only if this pass kept a type.
    if (out.width == width) return out;
  }
  return out;
}

}  // namespace murmo::platform::x11
