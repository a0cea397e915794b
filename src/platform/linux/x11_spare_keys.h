// The spare keycodes that the XTest typers of this process lend to characters
// that are not on the keymap, in every level of every group. What they hold stays between texts (the next text often
// needs the same characters) and is emptied again once typing has paused for a few seconds, and when the process ends.
// Any thread: hold lock() while reading or changing anything here.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_map_watch.h"

namespace murmo::platform::x11 {

// Groups a spare keycode carries; the typer selects them by locking the group.
constexpr int kSpareGroups = XkbNumKbdGroups;

// One place on a spare keycode. Its level's bits say what selects it: 1
// Shift, 2 the third-level key, 4 Num Lock.
struct SpareLevel {
  KeyCode keycode = 0;
  int group = 0;
  int level = 0;
  KeySym keysym = NoSymbol;
  std::uint64_t last_use = 0;  // 0: never pressed
  // On a key grabbed since it was lent: it keeps its keysym until the spare
  // keys are emptied, but is not pressed again.
  bool retired = false;
};

// A key that a hot-key chord of this process grabs, with the chord's
// modifiers (core masks, without the locks).
struct GrabbedKey {
  KeyCode keycode = 0;
  unsigned mods = 0;
  bool operator==(const GrabbedKey&) const = default;
};

// Gives `xkb` (keysyms and types of the whole keyboard) `levels`' keysyms on
// `keycode`: as many groups as its highest used one needs, each `width`
// levels of the key type `type`; or nothing.
void put_spare_levels(XkbDescPtr xkb, const std::vector<SpareLevel>& levels, KeyCode keycode, int type, int width);

// Brings `levels` in line with the keyboard as the server has it: a keycode
// someone else has put keysyms on since is no longer ours, and every keycode
// without keysyms or modifiers becomes a spare with `width` levels in each
// group, except `probe`, which stays empty (it is chosen anew when it is
// not). A key in `grabbed` is neither a spare nor the probe: what it still
// holds of ours is retired. `xkb` holds keysyms, types and the modifier map.
void reconcile_spare_levels(XkbDescPtr xkb, std::vector<SpareLevel>& levels, KeyCode& probe, int width,
                            const std::vector<GrabbedKey>& grabbed = {});

// Sends the keysyms of `keycodes` as `xkb` has them in one request, so that
// clients get one notification for the whole change.
void send_key_syms(Display* display, XkbDescPtr xkb, const std::vector<KeyCode>& keycodes);

class SpareKeys {
 public:
  static SpareKeys& shared();
  ~SpareKeys();

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Under the lock.
  std::vector<SpareLevel>& levels() { return levels_; }
  std::uint64_t next_use() { return ++uses_; }
  // An empty spare keycode: pressing it types nothing, but makes a client
  // look keys up (and so fetch a changed map).
  KeyCode& probe() { return probe_; }
  // Clients typed into that have not yet been seen to fetch the latest map;
  // the spare keys keep their keysyms until they have. A parked watch is no
  // thread's: the one that takes it up next owns it.
  void park(std::unique_ptr<MapWatch> watch);
  std::vector<std::unique_ptr<MapWatch>> take_parked();
  // Sets `watch` to count from the start only the fetches its client was
  // seen to make in order as it handles a notification.
  void expect_known(MapWatch& watch) const;
  // Remembers how the client of `watch` was seen to fetch (a few clients).
  void remember(const MapWatch& watch);
  // A text has been typed on `display_name`: empty the spare keys once
  // typing has paused.
  void typed(const std::string& display_name);
  // The keys the hot-key service `owner` grabs, or names in a chord it could
  // not grab, replacing what it set before (nothing: it has none). A press of
  // one starts or stops a recording: a text never presses it with the chord's
  // modifiers, nor lends it as a spare key. Holding the lock, no text is being
  // typed: the service changes its grabs before it lets go.
  void set_grabbed(const void* owner, std::vector<GrabbedKey> keys);
  std::vector<GrabbedKey> grabbed() const;

 private:
  SpareKeys() = default;
  void run_cleanup();
  // Whether a parked watch's client has yet to catch up; they stay parked.
  bool parked_behind();
  // Empties every spare key that still holds what we put there.
  void clear(std::unique_lock<std::mutex>& held);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<SpareLevel> levels_;
  std::uint64_t uses_ = 0;
  KeyCode probe_ = 0;
  std::vector<std::unique_ptr<MapWatch>> pending_;
  std::vector<std::pair<const void*, std::vector<GrabbedKey>>> grabbed_;
  // Clients by resource id base and the window typed into: a base is
  // handed to a new client once the old one has gone.
  std::vector<std::pair<unsigned long, Window>> whole_fetchers_;
  std::vector<std::pair<unsigned long, Window>> pair_fetchers_;
  std::string display_name_;
  std::chrono::steady_clock::time_point last_typed_;
  bool stopping_ = false;
  std::thread cleaner_;
};

}  // namespace murmo::platform::x11
