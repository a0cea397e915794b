// The record chord: binds a chord text through the global hot key service and
// turns each press and release into an edge on the edge channel (the recorder
// takes them from there: recorder/hotkey_edges.h). bind_hotkey may be called
// from any thread; binds run one after another.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/hotkeys.h"

namespace murmo::hotkey {

struct CurrentChord {
  std::mutex mutex;
  std::optional<std::string> text;  // the chord text now bound, if any
};

// Built once; copies share the same cells.
struct HotkeyBinder {
  std::shared_ptr<platform::GlobalHotkeys> app;
  std::shared_ptr<CurrentChord> current_chord = std::make_shared<CurrentChord>();
  base::Sender<platform::KeyEdge> edge_tx;
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);

  HotkeyBinder(std::shared_ptr<platform::GlobalHotkeys> service, base::Sender<platform::KeyEdge> edges)
      : app(std::move(service)), edge_tx(std::move(edges)) {}

  // The chord text now bound, if any.
  std::optional<std::string> bound_chord() const;
};

// Releases the chord bound before and binds `text`. Errors: "parse chord: …"
// (nothing changed) or "register chord: …" (no chord bound any more).
Result<void> bind_hotkey(const HotkeyBinder& binder, std::string_view text);

// The handler of a bound chord, on the hot key service's thread: logs the
// edge and sends it on the edge channel while `enabled` is set.
void on_hotkey_event(const std::atomic<bool>& enabled, const base::Sender<platform::KeyEdge>& edge_tx,
                     platform::KeyEdge edge);

}  // namespace murmo::hotkey
