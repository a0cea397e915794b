/*
 * Keeps one thread's table of grabbed chords. press(), held() and release() flip each grab's
 * `down` flag to pair presses with releases and to swallow auto-repeat. keys() lists every grabbed
 * key together with the refused one, and take_all() empties the table at shutdown.
 */
#include "platform/linux/x11_hotkey_grabs.h"

#include <algorithm>
#include <utility>

namespace murmo::platform::x11 {

#define MURMO_DCHECK_GRABS_THREAD() MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread())

bool HotkeyGrabs::holds(const Chord& chord) const {
  MURMO_DCHECK_GRABS_THREAD();
  return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.chord == chord; });
}

void HotkeyGrabs::add(Grab grab) {
  MURMO_DCHECK_GRABS_THREAD();
  grabs_.push_back(std::move(grab));
}

std::optional<Grab> HotkeyGrabs::remove(const Chord& chord) {
  MURMO_DCHECK_GRABS_THREAD();
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.chord == chord; });
  if (it == grabs_.end()) return std::nullopt;
  Grab removed = std::move(*it);
  grabs_.erase(it);
  return removed;
}

// The handlers are handed out as copies: a handler may register or drop
// chords as it runs, which changes the table under it.
GlobalHotkeys::Handler HotkeyGrabs::press(KeyCode keycode, unsigned mods) {
  MURMO_DCHECK_GRABS_THREAD();
  for (auto& grab : grabs_) {
    if (grab.keycode != keycode || grab.mods != mods) continue;
    // Only the first grab matching the key and modifiers counts. If it is already down, the press
    // is a repeat and gets no handler.
    if (grab.down) return {};
    grab.down = true;
    return grab.handler;
  }
  return {};
}

bool HotkeyGrabs::held(KeyCode keycode) const {
  MURMO_DCHECK_GRABS_THREAD();
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& grab) { return grab.keycode == keycode && grab.down; });
}

GlobalHotkeys::Handler HotkeyGrabs::release(KeyCode keycode) {
  MURMO_DCHECK_GRABS_THREAD();
  for (auto& grab : grabs_) {
    // Matched by keycode alone, so the first held grab on that key ends, whatever the modifiers
    // are now.
    if (grab.keycode != keycode || !grab.down) continue;
    grab.down = false;
    return grab.handler;
  }
  return {};
}

void HotkeyGrabs::set_refused(std::optional<GrabbedKey> key) {
  MURMO_DCHECK_GRABS_THREAD();
  refused_ = key;
}

std::vector<GrabbedKey> HotkeyGrabs::keys() const {
  MURMO_DCHECK_GRABS_THREAD();
  std::vector<GrabbedKey> keys;
  for (const auto& grab : grabs_) keys.push_back({grab.keycode, grab.mods});
  // The refused key also counts as taken, whether it is still waiting for its grab or its grab
  // failed.
  if (refused_) keys.push_back(*refused_);
  return keys;
}

std::vector<Grab> HotkeyGrabs::take_all() {
  MURMO_DCHECK_GRABS_THREAD();
  refused_.reset();
  // Leaves the table empty, with nothing refused, so keys() then returns an empty list.
  return std::exchange(grabs_, {});
}

}  // namespace murmo::platform::x11
