// Owning handles of X resources: a display connection, a modifier map and an
// XKB keyboard description. Used on the thread that owns the display.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "base/owned.h"

namespace murmo::platform {

// A keyboard description from XkbGetMap, with every part it was given.
inline void free_xkb_keyboard(XkbDescPtr keyboard) {
  XkbFreeKeyboard(keyboard, 0, True);
}

using XDisplayPtr = base::Owned<Display, XCloseDisplay>;
using XModifierKeymapPtr = base::Owned<XModifierKeymap, XFreeModifiermap>;
using XkbKeyboardPtr = base::Owned<XkbDescRec, free_xkb_keyboard>;

}  // namespace murmo::platform
