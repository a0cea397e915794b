#include "support/keyboard_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <iterator>

namespace murmo::testing {

KeyboardSnapshot keyboard_snapshot() {
  KeyboardSnapshot out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  out.locked_mods = state.locked_mods;
  out.base_mods = state.base_mods;
  out.locked_group = state.locked_group;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  if (syms != nullptr) {
    out.keysyms.assign(syms, syms + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(syms);
  }
  XKeyboardState control{};
  XGetKeyboardControl(display, &control);
  out.auto_repeats.assign(std::begin(control.auto_repeats), std::end(control.auto_repeats));
  XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &out.repeat_delay_ms, &out.repeat_interval_ms);
  XCloseDisplay(display);
  return out;
}

}  // namespace murmo::testing
