// Guards that keep the keyboard's own state from changing what the XTest
// typer types: held modifiers, locks and groups, and key auto-repeat. Each
// lives on the typing thread for the duration of one text; the requests they
// send travel in order with the key events on the same connection.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <vector>

namespace murmo::platform::x11 {

// While it lives, the keyboard state does not change what a key types:
// modifier keys held down are released, locked and latched modifiers and
// groups are cleared. Afterwards everything is put back as it was.
class NeutralState {
 public:
  explicit NeutralState(Display* display);
  ~NeutralState();
  NeutralState(const NeutralState&) = delete;
  NeutralState& operator=(const NeutralState&) = delete;

 private:
  Display* display_;
  XkbStateRec state_{};
  std::vector<KeyCode> held_;
};

// While it lives, none of `keycodes` auto-repeats: a key whose release
// reaches the server later than the repeat delay (the typer descheduled
// between press and release, or the server between handling them) would
// type its character again. Afterwards each key repeats as it did before.
// Through XKB's per-key repeat control, which, unlike the core request,
// leaves the keys' explicit flags alone.
class RepeatOff {
 public:
  RepeatOff(Display* display, const std::vector<KeyCode>& keycodes);
  ~RepeatOff();
  RepeatOff(const RepeatOff&) = delete;
  RepeatOff& operator=(const RepeatOff&) = delete;

  // Call after changing keysyms: the server gives a changed key without an
  // explicit repeat flag the auto-repeat of its new keysyms.
  void again();

 private:
  // Sets the keys' bits to off, or back to what they were found with.
  void send(bool restore);

  Display* display_;
  std::vector<KeyCode> keys_;
  std::array<unsigned char, XkbPerKeyBitArraySize> found_{};
};

}  // namespace murmo::platform::x11
