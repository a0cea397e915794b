// Watches, through the RECORD extension, whether the client that owns a window
// has fetched the keyboard map since the typer last changed it. The XTest typer
// uses it so that it never changes a key a client may still look up with an
// older map. One thread at a time: the one that starts it, or after
// hand_off() the next one that uses it (checked in dev builds). The watch has
// connections of its own.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "base/thread_check.h"
#include "platform/linux/x11_ptr.h"

namespace murmo::platform::x11 {

class MapWatch {
 public:
  // Watches the mapping requests of `changer` (the typer's connection) and
  // the map fetches of the client owning `window`. Returns once the server
  // records, so that every later request is seen.
  static Result<std::unique_ptr<MapWatch>> start(Display* changer, Window window);
  // The window whose client gets the keys typed now: the focus window, or
  // the deepest window under the pointer when the focus is PointerRoot or
  // the pointer is inside the focus window; 0 when the focus is None.
  static Window key_window(Display* display);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Lets the watch go to another thread: the next one that uses it.
  void hand_off() { owner_thread_.detach(); }

  // Call right after sending a mapping request on `changer`.
  void sent_change() {
    MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
    ++changes_sent_;
  }
  // Once the client has answered the latest change, the watch sends a change
  // of nothing on `keycode` (a key outside that change), then a press of it
  // when `press` (an empty key: it types nothing), and waits for the answer
  // to that change as well: the proof that the client has read every key
  // sent before. Lets a text end without waiting.
  void close_on(KeyCode keycode, bool press) {
    MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
    closing_key_ = keycode;
    press_closing_key_ = press;
  }

  // What answers a change depends on how the client fetches the map:
  // - A toolkit that fetches the whole map with XKB as it handles a
  //   notification in order with its key events (GDK, xkbcommon): from then
  //   on, or after expect_whole(), only such fetches count. Xlib's own load
  //   of the map, at the first lookup or after a new keyboard, is no such
  //   fetch: it comes at a key event, which may be from before the change.
  // - Xt fetches the core map and then the modifier map as it dispatches
  //   each MappingNotify; xterm also fetches the whole map several more
  //   times while it handles one, and those late ones may come after the
  //   next change. A client known to fetch in Xt's pairs (expect_pairs()),
  //   or seen to fetch in pairs followed by Xt's refresh of Xlib's map,
  //   counts only them; a pair with anything else after it is Xt building
  //   its tables lazily at the first key it translates, which may be of a
  //   key from before the change.
  // - Any other client is taken at Xlib's word: XRefreshKeyboardMapping,
  //   called for each MappingNotify in order with the key events, fetches
  //   the keys that changed when Xlib has a change pending, else every key.
  //   Xlib also fetches the changed keys lazily at a lookup, which may be of
  //   a key event from before the change. A fetch of every key right after
  //   a fetch of exactly the latest change's keys can only be the refresh of
  //   a later copy of that change's notification (the server sends several);
  //   a fetch that took up the change otherwise leaves no such proof, and
  //   the watch sends the same change again (nothing changes) for another.
  void expect_whole() {
    MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
    whole_only_ = true;
  }
  bool fetches_whole() const { return whole_seen_; }
  void expect_pairs() {
    MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
    pairs_only_ = true;
  }
  bool fetches_pairs() const { return pair_seen_; }
  // Whether the client is one whose answers are known to come: known to
  // fetch in one of the ways above, or seen to answer a change.
  bool answers() const { return pairs_only_ || pair_seen_ || whole_only_ || whole_seen_ || refresh_seen_; }
  // The client's resource id base, which names it across watches.
  unsigned long client() const { return client_base_; }

  // Whether the client has fetched the map after the latest change sent (or
  // has gone away). Reads what has arrived; does not wait.
  bool caught_up();
  // Waits for caught_up() until `deadline`; false when it passed first.
  bool wait_caught_up(std::chrono::steady_clock::time_point deadline);

  // The changes the client is to answer: the typer's and the watch's own.
  std::uint64_t changes_sent() const { return changes_sent_; }
  // Whether the client has fetched the map at all since the watch began, and
  // how many fetches of any kind have been seen.
  bool ever_fetched() const { return fetched_; }
  std::uint64_t fetches() const { return fetches_; }
  Window window() const { return window_; }

 private:
  MapWatch() = default;
  static void on_record(char* closure, void* data);
  void on_request(unsigned long id_base, const unsigned char* data, std::size_t bytes, bool swapped);
  void on_keysyms_fetch(unsigned first, unsigned count);
  void drain();
  // Whether the client has answered the latest change; sends it again when
  // the client took it up without leaving a proof.
  bool answered_latest();
  // Sends the latest change again, unchanged, from the watch's own connection.
  void repeat_change();
  void send_unchanged(unsigned first, unsigned count);

  base::ThreadChecker owner_thread_;
  XDisplayPtr control_;  // closed after data_
  XDisplayPtr data_;
  XDisplayPtr repeater_;
  unsigned long context_ = 0;
  Window window_ = 0;
  unsigned long changer_base_ = 0;
  unsigned long repeater_base_ = 0;
  unsigned long client_base_ = 0;
  int xkb_opcode_ = 0;
  int min_keycode_ = 0, max_keycode_ = 0;
  bool recording_ = false;
  bool client_gone_ = false;
  std::uint64_t changes_sent_ = 0;
  std::uint64_t changes_seen_ = 0;
  // The keys of the latest change seen.
  unsigned change_first_ = 0, change_count_ = 0;
  bool fetched_ = false;
  std::uint64_t fetches_ = 0;
  bool whole_only_ = false;
  bool whole_seen_ = false;
  std::uint64_t whole_after_ = 0;  // changes_seen_ at the last whole fetch
  bool pairs_only_ = false;
  bool pair_seen_ = false;
  std::uint64_t pair_after_ = 0;  // changes_seen_ at the core fetch of the last pair
  // changes_seen_ at the client's latest request recorded, when that was a
  // core map fetch.
  std::optional<std::uint64_t> core_fetch_at_;
  // pair_after_ of a pair not yet known to be Xt's dispatch.
  std::optional<std::uint64_t> pair_candidate_;
  bool last_was_modifiers_ = false;  // the client's latest request recorded
  // Xlib's refreshes since the latest change: whether the client's latest
  // fetch of some keys was of exactly that change's keys; whether the change
  // was taken up without a proof (it must be sent again); and changes_seen_
  // at the last proof.
  bool exact_fetched_ = false;
  bool spent_ = false;
  bool refresh_seen_ = false;
  std::uint64_t refresh_after_ = 0;
  int repeats_ = 0;  // of the latest change of the typer
  KeyCode closing_key_ = 0;
  bool press_closing_key_ = false;
};

}  // namespace murmo::platform::x11
