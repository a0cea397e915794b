/*
 * Stands in for global hotkey registration in tests. It logs each register and unregister call as
 * text, keeps one handler per chord, and refuses a chord already registered or marked as held
 * elsewhere. A test can make the next registration fail once. fire calls a chord's handler as a
 * key edge would.
 */
#include "support/fake_hotkeys.h"

#include <algorithm>

namespace murmo::testing {

Result<void> FakeHotkeys::register_chord(const platform::Chord& chord, Handler handler) {
  std::lock_guard lock(mutex_);
  calls_.push_back("register " + platform::describe_chord(chord));
  // The call is logged before the one-shot failure is taken and cleared, so a failed attempt still
  // shows in calls().
  if (auto message = std::exchange(fail_next_, std::nullopt)) return fail(*message);
  bool held = std::find(held_elsewhere_.begin(), held_elsewhere_.end(), chord) != held_elsewhere_.end();
  bool ours = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chord == chord; });
  // A chord held elsewhere and one already registered here give the same message.
  if (held || ours) return fail("HotKey already registered: " + platform::describe_chord(chord));
  entries_.push_back({chord, std::move(handler)});
  return {};
}

Result<void> FakeHotkeys::unregister_chord(const platform::Chord& chord) {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister " + platform::describe_chord(chord));
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chord == chord; });
  if (it == entries_.end()) return fail("HotKey not registered: " + platform::describe_chord(chord));
  entries_.erase(it);
  return {};
}

void FakeHotkeys::hold_elsewhere(const platform::Chord& chord) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.push_back(chord);
}

void FakeHotkeys::fail_next_register(std::string message) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(message);
}

// The handler is copied under the lock and called after the lock is released, so it may register
// or unregister chords itself. Gives false when the chord is not registered.
bool FakeHotkeys::fire(const platform::Chord& chord, platform::KeyEdge edge) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chord == chord; });
    if (it == entries_.end()) return false;
    handler = it->handler;
  }
  handler(edge);
  return true;
}

std::vector<platform::Chord> FakeHotkeys::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::Chord> out;
  for (const auto& e : entries_) out.push_back(e.chord);
  return out;
}

std::vector<std::string> FakeHotkeys::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace murmo::testing
