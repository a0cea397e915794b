/*
 * Drives the real X11 global hotkey service through HotkeyBinder, with xdotool synthesising the
 * keys. SetUp opens the service, builds the binder on it, and registers a marker chord,
 * Ctrl+Alt+M, directly on the same service. Each case presses its keys, then calls
 * edges_until_marker. That function presses the marker, waits for it, and drains every binder edge
 * already queued. This works because X delivers events in order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hotkey/binder.h"
#include "platform/linux/x11_hotkeys.h"
#include "support/desktop_session.h"

namespace murmo::hotkey {
namespace {

using HotkeyEdge = platform::KeyEdge;  // what the binder puts on its edge channel

// std::system returns 0 only when the shell ran the command and it exited with status 0.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

class X11HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    auto service = platform::open_x11_hotkeys();
    ASSERT_TRUE(service.has_value()) << service.error().chain();
    service_ = *service;
    binder_.emplace(service_, edges_.first);
    // A second chord on the same service marks the end of a case: X delivers
    // events in order, so every edge of the case arrives before the marker.
    auto registered = service_->register_chord(kMarker, [tx = markers_.first](platform::KeyEdge edge) {
      // Only Pressed is sent, so one marker press gives exactly one value on the marker channel.
      if (edge == platform::KeyEdge::Pressed) (void)tx.send(0);
    });
    ASSERT_TRUE(registered.has_value()) << registered.error().chain();
  }

  // The edges that arrived before the marker key.
  std::vector<HotkeyEdge> edges_until_marker() {
    std::vector<HotkeyEdge> out;
    if (!run("xdotool key ctrl+alt+m")) return {};
    // Waits up to 20 seconds for the marker; without it the drained edges could be incomplete.
    if (!markers_.second.recv_for(std::chrono::seconds(20)).has_value()) {
      ADD_FAILURE() << "the marker chord never arrived";
      return {};
    }
    while (auto edge = edges_.second.try_recv()) out.push_back(*edge);
    return out;
  }

  static constexpr platform::Chord kMarker{platform::modifier::kCtrl | platform::modifier::kAlt, platform::Key::KeyM};
  std::shared_ptr<platform::GlobalHotkeys> service_;
  std::pair<base::Sender<HotkeyEdge>, base::Receiver<HotkeyEdge>> edges_ = base::channel<HotkeyEdge>();
  std::pair<base::Sender<int>, base::Receiver<int>> markers_ = base::channel<int>();
  // Optional because the binder can only be built once SetUp has opened service_.
  std::optional<HotkeyBinder> binder_;
};

TEST_F(X11HotkeysTest, EachPressAndReleaseOfTheChordIsOneEdge) {
  ASSERT_TRUE(bind_hotkey(*binder_, "Ctrl+Shift+Semicolon").has_value());
  const std::vector<HotkeyEdge> once = {HotkeyEdge::Pressed, HotkeyEdge::Released};
  struct Case {
    const char* name;
    std::string command;
    std::vector<HotkeyEdge> expected;
  };
  // Lock cases toggle a lock on, press the chord, then toggle it back, so the grab must also match
  // with Caps Lock or Num Lock set. A hold past auto-repeat must still give one pair. The last
  // case expects nothing: other modifier sets on the same key do not match.
  const Case cases[] = {
      {"a press", "xdotool key ctrl+shift+semicolon", once},
      {"with Caps Lock on", "xdotool key Caps_Lock key ctrl+shift+semicolon key Caps_Lock", once},
      {"with Num Lock on", "xdotool key Num_Lock key ctrl+shift+semicolon key Num_Lock", once},
      {"with both locks on", "xdotool key Caps_Lock Num_Lock key ctrl+shift+semicolon key Caps_Lock Num_Lock", once},
      {"held past the auto-repeat delay", "xdotool keydown ctrl+shift+semicolon sleep 1.2 keyup ctrl+shift+semicolon",
       once},
      {"modifiers let go before the key", "xdotool keydown ctrl+shift+semicolon keyup ctrl+shift keyup semicolon",
       once},
      {"twice",
       "xdotool key ctrl+shift+semicolon key ctrl+shift+semicolon",
       {HotkeyEdge::Pressed, HotkeyEdge::Released, HotkeyEdge::Pressed, HotkeyEdge::Released}},
      {"the key with other modifiers",
       "xdotool key ctrl+semicolon key shift+semicolon key ctrl+alt+shift+semicolon",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(c.command));
    EXPECT_EQ(edges_until_marker(), c.expected);
  }
}

TEST_F(X11HotkeysTest, AChordHeldByAnotherClientCannotBeBound) {
  auto other = platform::open_x11_hotkeys();  // a second X connection: another client to the server
  ASSERT_TRUE(other.has_value()) << other.error().chain();
  const platform::Chord chord{platform::modifier::kCtrl | platform::modifier::kShift, platform::Key::Semicolon};
  ASSERT_TRUE((*other)->register_chord(chord, [](platform::KeyEdge) {}).has_value());

  auto bound = bind_hotkey(*binder_, "Ctrl+Shift+Semicolon");
  ASSERT_FALSE(bound.has_value());
  // The binder fails with the service's refusal behind "register chord: ", and nothing stays
  // bound.
  EXPECT_EQ(bound.error().message(), "register chord: HotKey already registered: Ctrl+Shift+Semicolon");
  EXPECT_EQ(binder_->bound_chord(), std::nullopt);

  // Once the other client lets go, binding works, with every lock variant.
  other->reset();
  ASSERT_TRUE(bind_hotkey(*binder_, "Ctrl+Shift+Semicolon").has_value());
  ASSERT_TRUE(run("xdotool key ctrl+shift+semicolon key Caps_Lock key ctrl+shift+semicolon key Caps_Lock"));
  EXPECT_EQ(edges_until_marker(), (std::vector<HotkeyEdge>{HotkeyEdge::Pressed, HotkeyEdge::Released,
                                                           HotkeyEdge::Pressed, HotkeyEdge::Released}));
}

TEST_F(X11HotkeysTest, RebindingMovesTheGrab) {
  ASSERT_TRUE(bind_hotkey(*binder_, "Ctrl+Shift+Semicolon").has_value());
  // Binding one chord twice, then a new one, must leave only Super+F5 grabbed. The old chord's
  // press therefore adds no edges.
  ASSERT_TRUE(bind_hotkey(*binder_, "Ctrl+Shift+Semicolon").has_value());  // same chord again
  ASSERT_TRUE(bind_hotkey(*binder_, "Super+F5").has_value());
  ASSERT_TRUE(run("xdotool key ctrl+shift+semicolon key super+F5"));
  EXPECT_EQ(edges_until_marker(), (std::vector<HotkeyEdge>{HotkeyEdge::Pressed, HotkeyEdge::Released}));
  // The old chord is free again for other clients.
  auto other = platform::open_x11_hotkeys();
  ASSERT_TRUE(other.has_value());
  const platform::Chord old{platform::modifier::kCtrl | platform::modifier::kShift, platform::Key::Semicolon};
  // A second client can now grab the old chord, so the binder's rebind released it on the server.
  EXPECT_TRUE((*other)->register_chord(old, [](platform::KeyEdge) {}).has_value());
}

TEST_F(X11HotkeysTest, F13ToF24AreFoundByTheirPlaceOnAnEvdevKeymap) {
  ASSERT_TRUE(run("setxkbmap -rules evdev -model pc105 -layout us"));
  // There the keys in F13 to F24's places give other symbols, or none at all.
  const std::string keymap = "xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null";
  // The FK13 position carries XF86Tools, and no F13–F24 symbol appears anywhere in the keymap. The
  // binder cannot find these keys by symbol, only by key position.
  ASSERT_TRUE(run(keymap + " | grep -Eq 'key <FK13> *\\{ *\\[ *XF86Tools *\\]'"));
  ASSERT_FALSE(run(keymap + " | grep -Ewq 'F1[3-9]|F2[0-4]'"));

  struct Case {
    const char* chord;
    std::string keys;  // xdotool keys; a number is a key code (evdev: FK13 is 191)
  };
  const Case cases[] = {
      {"F13", "191"},
      {"F14", "191 192"},  // F13's key does nothing now
      {"Ctrl+F19", "ctrl+197"},
      {"Super+F24", "super+202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    auto bound = bind_hotkey(*binder_, c.chord);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    ASSERT_TRUE(run("xdotool key " + c.keys));
    EXPECT_EQ(edges_until_marker(), (std::vector<HotkeyEdge>{HotkeyEdge::Pressed, HotkeyEdge::Released}));
  }
}

}  // namespace
}  // namespace murmo::hotkey
