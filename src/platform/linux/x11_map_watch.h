// Watches, through the RECORD extension, whether the client that owns a window
// has fetched the keyboard map since the typer last changed it. The XTest typer
// uses it so that it never changes a key a client may still look up with an
// older map. One thread at a time; the watch has connections of its own.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/linux/x11_ptr.h"

namespace murmo::platform::x11 {

class MapWatch {
 public:
  // Watches the mapping requests of `changer` (the typer's connection) and
  // the map fetches of the client owning `window`. Returns once the server
  // records, so that every later request is seen.
  static Result<std::unique_ptr<MapWatch>> start(Display* changer, Window window);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Call right after sending a mapping request on `changer`.
  void sent_change() { ++changes_sent_; }

  // A client seen to fetch the whole map (the core map, or every key's
  // keysyms) does so as it handles a notification in order with its key
  // events (Xt, GDK, xkbcommon); from then on, or after expect_whole(), only
  // such fetches count, not the partial ones Xlib makes lazily at the first
  // lookup after reading a notification, which may be of an earlier event.
  void expect_whole() { whole_only_ = true; }
  bool fetches_whole() const { return whole_seen_; }
  // Xt fetches the core map and then the modifier map as it dispatches each
  // MappingNotify, at most once per notification; xterm also fetches the
  // whole map several more times while it handles one, and those late ones
  // may come after the next change. A client seen to fetch in Xt's pairs (or
  // after expect_pairs()) counts only them.
  void expect_pairs() { pairs_only_ = true; }
  bool fetches_pairs() const { return pair_seen_; }
  // The client's resource id base, which names it across watches.
  unsigned long client() const { return client_base_; }

  // Whether the client has fetched the map after the latest change sent (or
  // has gone away). Reads what has arrived; does not wait.
  bool caught_up();
  // Waits for caught_up() until `deadline`; false when it passed first.
  bool wait_caught_up(std::chrono::steady_clock::time_point deadline);

  // Whether the client has fetched the map at all since the watch began, and
  // how many fetches of any kind have been seen.
  bool ever_fetched() const { return fetched_; }
  std::uint64_t fetches() const { return fetches_; }
  Window window() const { return window_; }

 private:
  MapWatch() = default;
  static void on_record(char* closure, void* data);
  void drain();

  XDisplayPtr control_;  // closed after data_
  XDisplayPtr data_;
  unsigned long context_ = 0;
  Window window_ = 0;
  unsigned long changer_base_ = 0;
  unsigned long client_base_ = 0;
  int xkb_opcode_ = 0;
  bool recording_ = false;
  bool client_gone_ = false;
  std::uint64_t changes_sent_ = 0;
  std::uint64_t changes_seen_ = 0;
  // changes_seen_ when the client last fetched the map.
  std::uint64_t fetched_after_ = 0;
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
  bool last_was_modifiers_ = false;  // the client's latest request recorded
};

}  // namespace murmo::platform::x11
