#include "hotkey/binder.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "hotkey/chord.h"

namespace murmo::hotkey {

std::optional<std::string> HotkeyBinder::bound_chord() const {
  std::lock_guard lock(current_chord->mutex);
  return current_chord->text;
}

Result<void> bind_hotkey(const HotkeyBinder& binder, std::string_view text) {
  auto chord = parse_hotkey_chord(text);
  if (!chord) return fail("parse chord: " + chord.error().message());

  // Held for the whole bind, so concurrent binds run one after another.
  std::lock_guard lock(binder.current_chord->mutex);
  if (auto previous = std::exchange(binder.current_chord->text, std::nullopt)) {
    // Releasing the old chord is best effort: the new one is bound regardless.
    if (auto old = parse_hotkey_chord(*previous)) (void)binder.app->unregister_chord(*old);
  }

  auto handler = [enabled = binder.enabled, edge_tx = binder.edge_tx](platform::KeyEdge edge) {
    on_hotkey_event(*enabled, edge_tx, edge);
  };
  if (auto registered = binder.app->register_chord(*chord, std::move(handler)); !registered) {
    return fail("register chord: " + registered.error().message());
  }
  binder.current_chord->text = std::string(text);
  base::log::info(base::log::target::kHotkey, "hotkey bound", {base::log::str("chord", text)});
  return {};
}

void on_hotkey_event(const std::atomic<bool>& enabled, const base::Sender<platform::KeyEdge>& edge_tx,
                     platform::KeyEdge edge) {
  if (!enabled.load()) return;
  base::log::info(base::log::target::kHotkey, "hotkey event received",
                  {base::log::display("edge", platform::log_form(edge))});
  (void)edge_tx.send(edge);  // a closed channel drops the edge
}

}  // namespace murmo::hotkey
