#include "platform/linux/x11_key_state.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/linux/glib_ptr.h"

namespace murmo::platform::x11 {
namespace {

bool is_lock_key(KeySym keysym) {
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock ||
         keysym == XK_ISO_Lock || keysym == XK_ISO_Level3_Lock || keysym == XK_ISO_Level5_Lock;
}

}  // namespace

NeutralState::NeutralState(Display* display) : display_(display) {
  XkbGetState(display_, XkbUseCoreKbd, &state_);
  char down[32] = {};
  XQueryKeymap(display_, down);
  XModifierKeymapPtr modmap(XGetModifierMapping(display_));
  if (modmap) {
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
      const KeyCode k = modmap->modifiermap[i];
      if (k == 0 || (down[k / 8] & (1 << (k % 8))) == 0) continue;
      if (is_lock_key(XkbKeycodeToKeysym(display_, k, 0, 0))) continue;
      if (std::find(held_.begin(), held_.end(), k) == held_.end()) held_.push_back(k);
    }
  }
  for (KeyCode k : held_) XTestFakeKeyEvent(display_, k, False, CurrentTime);
  if (state_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked_mods, 0);
  if (state_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched_mods, 0);
  if (state_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
  if (state_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
}

NeutralState::~NeutralState() {
  if (state_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, state_.latched_group);
  if (state_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, state_.locked_group);
  if (state_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched_mods, state_.latched_mods);
  if (state_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked_mods, state_.locked_mods);
  for (KeyCode k : held_) XTestFakeKeyEvent(display_, k, True, CurrentTime);
  XSync(display_, False);
}

RepeatOff::RepeatOff(Display* display, const std::vector<KeyCode>& keycodes) : display_(display) {
  XKeyboardState state{};
  XGetKeyboardControl(display_, &state);
  for (KeyCode k : keycodes) {
    if ((state.auto_repeats[k / 8] & (1 << (k % 8))) == 0) continue;
    if (std::find(off_.begin(), off_.end(), k) != off_.end()) continue;
    off_.push_back(k);
    set(k, AutoRepeatModeOff);
  }
}

RepeatOff::~RepeatOff() {
  for (KeyCode k : off_) set(k, AutoRepeatModeOn);
}

void RepeatOff::set(KeyCode k, int mode) {
  XKeyboardControl control{};
  control.key = k;
  control.auto_repeat_mode = mode;
  XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
}

}  // namespace murmo::platform::x11
