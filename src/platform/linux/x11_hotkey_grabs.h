// What the X11 hot-key service keeps on its thread: each chord with the key
// and modifiers it grabs, its handler and whether it is held down, and the
// key of a chord it could not grab. Only the service's thread touches it: the
// first thread that does, until hand_off() (checked in dev builds).
#pragma once

#include <X11/X.h>

#include <optional>
#include <vector>

#include "base/thread_check.h"
#include "platform/hotkeys.h"
#include "platform/linux/x11_spare_keys.h"

namespace murmo::platform::x11 {

struct Grab {
  Chord chord;
  KeyCode keycode = 0;
  unsigned mods = 0;  // core masks, without the locks
  GlobalHotkeys::Handler handler;
  bool down = false;
};

class HotkeyGrabs {
 public:
  // Bound to no thread until its first use.
  HotkeyGrabs() { owner_thread_.detach(); }

  bool holds(const Chord& chord) const;
  void add(Grab grab);
  // Takes out the grab of `chord`; none when there is none.
  std::optional<Grab> remove(const Chord& chord);

  // A press of `keycode` with exactly `mods` of the chord modifiers held: the
  // handler of the chord it starts, or an empty one (no such chord, or it is
  // held already and this is the key's auto-repeat).
  GlobalHotkeys::Handler press(KeyCode keycode, unsigned mods);
  // Whether `keycode` is the key of a chord held down.
  bool held(KeyCode keycode) const;
  // A release of `keycode`: the handler of the held chord it ends, or an
  // empty one. The modifiers may be up already: the key ends the chord.
  GlobalHotkeys::Handler release(KeyCode keycode);

  // The key of the latest chord that could not be grabbed, until the next
  // registration or unregistration.
  void set_refused(std::optional<GrabbedKey> key);
  // Every key grabbed, with its modifiers, and the refused one.
  std::vector<GrabbedKey> keys() const;
  // Every grab, taken out.
  std::vector<Grab> take_all();

  // Lets another thread take the grabs up (once the service's has ended).
  void hand_off() { owner_thread_.detach(); }

 private:
  base::ThreadChecker owner_thread_;
  std::vector<Grab> grabs_;
  std::optional<GrabbedKey> refused_;
};

}  // namespace murmo::platform::x11
