// A global hot key service for unit tests: remembers registrations and their
// handlers, fires edges on demand, and can refuse chords as another program
// holding them would.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

namespace murmo::testing {

class FakeHotkeys final : public platform::GlobalHotkeys {
 public:
  Result<void> register_chord(const platform::Chord& chord, Handler handler) override;
  Result<void> unregister_chord(const platform::Chord& chord) override;

  // Another program holds `chord`: registering it fails as the system would.
  void hold_elsewhere(const platform::Chord& chord);
  // The next registration fails with this text.
  void fail_next_register(std::string message);

  // Calls the handler of a registered chord; false when it is not registered.
  bool fire(const platform::Chord& chord, platform::KeyEdge edge);

  std::vector<platform::Chord> registered() const;
  // "register Ctrl+Shift+Semicolon", "unregister …", in call order.
  std::vector<std::string> calls() const;

 private:
  struct Entry {
    platform::Chord chord;
    Handler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<platform::Chord> held_elsewhere_;
  std::optional<std::string> fail_next_;
  std::vector<std::string> calls_;
};

}  // namespace murmo::testing
