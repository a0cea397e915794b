#include "platform/linux/x11_key_state.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/linux/x11_ptr.h"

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
  // Everything, not only what was set: the typer locks groups and Num Lock
  // itself, and a text that fails part-way leaves them as its last key had them.
  XkbLatchGroup(display_, XkbUseCoreKbd, state_.latched_group);
  XkbLockGroup(display_, XkbUseCoreKbd, state_.locked_group);
  XkbLatchModifiers(display_, XkbUseCoreKbd, 0xFF, state_.latched_mods);
  XkbLockModifiers(display_, XkbUseCoreKbd, 0xFF, state_.locked_mods);
  for (KeyCode k : held_) XTestFakeKeyEvent(display_, k, True, CurrentTime);
  XSync(display_, False);
}

RepeatOff::RepeatOff(Display* display, const std::vector<KeyCode>& keycodes) : display_(display) {
  for (KeyCode k : keycodes) {
    if (std::find(keys_.begin(), keys_.end(), k) == keys_.end()) keys_.push_back(k);
  }
  XkbKeyboardPtr xkb(XkbAllocKeyboard());
  if (!xkb || XkbGetControls(display_, XkbPerKeyRepeatMask, xkb.get()) != Success) {
    keys_.clear();  // nothing to put back
    return;
  }
  std::copy(std::begin(xkb->ctrls->per_key_repeat), std::end(xkb->ctrls->per_key_repeat), found_.begin());
  send(false);
}

RepeatOff::~RepeatOff() {
  send(true);
}

void RepeatOff::again() {
  send(false);
}

void RepeatOff::send(bool restore) {
  if (keys_.empty()) return;
  // Read afresh, so that only our keys' bits change.
  XkbKeyboardPtr xkb(XkbAllocKeyboard());
  if (!xkb || XkbGetControls(display_, XkbPerKeyRepeatMask, xkb.get()) != Success) return;
  unsigned char* bits = xkb->ctrls->per_key_repeat;
  for (KeyCode k : keys_) {
    const auto bit = static_cast<unsigned char>(1u << (k % 8));
    const bool on = restore && (found_[k / 8] & bit) != 0;
    bits[k / 8] = static_cast<unsigned char>(on ? bits[k / 8] | bit : bits[k / 8] & ~bit);
  }
  XkbSetControls(display_, XkbPerKeyRepeatMask, xkb.get());
}

}  // namespace murmo::platform::x11
