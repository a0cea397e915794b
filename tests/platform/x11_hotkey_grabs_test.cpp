// gtest before Xlib, whose macros (None, Bool) clash with names of gtest.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "platform/linux/x11_hotkey_grabs.h"

#include <string>
#include <thread>
#include <vector>

namespace murmo::platform::x11 {
namespace {

constexpr KeyCode kF24 = 202;
constexpr KeyCode kF19 = 197;
constexpr unsigned kShift = 1;

// Two chords on F24 (plain and with Shift) and one on F19; each handler
// writes its name and the edge.
struct GrabRig {
  // Shared by every handler, filled in the order the handlers ran.
  std::vector<std::string> seen;
  HotkeyGrabs grabs;

  GrabRig() {
    add({0, Key::F24}, kF24, 0, "F24");
    add({modifier::kShift, Key::F24}, kF24, kShift, "Shift+F24");
    add({0, Key::F19}, kF19, 0, "F19");
  }
  // The handler captures this, so a GrabRig must stay where it was built for as long as its grabs
  // exist.
  void add(Chord chord, KeyCode keycode, unsigned mods, std::string name) {
    grabs.add({chord, keycode, mods,
               [this, name](KeyEdge edge) { seen.push_back(name + (edge == KeyEdge::Pressed ? " down" : " up")); }});
  }
  void press(KeyCode keycode, unsigned mods) {
    // press yields a handler only when the keycode and exact modifiers start a chord that is not
    // already held; the rig runs it afterwards with the Pressed edge.
    if (auto handler = grabs.press(keycode, mods)) handler(KeyEdge::Pressed);
  }
  void release(KeyCode keycode) {
    // release is keyed by keycode alone and yields the handler only while that keycode's chord is
    // held.
    if (auto handler = grabs.release(keycode)) handler(KeyEdge::Released);
  }
};

TEST(HotkeyGrabs, EachChordIsOnePressAndOneReleaseWhateverRepeatsOrModifiersDo) {
  struct Step {
    bool press;
    KeyCode keycode;
    unsigned mods = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> seen;
  };
  // Repeated presses of a held chord report nothing more, and Shift+F24 ends on a plain F24
  // release. An extra modifier bit (4) matches no chord, so its release ends nothing, and a key no
  // chord grabs is ignored.
  const Case cases[] = {
      {"a press and its release", {{true, kF24}, {false, kF24}}, {"F24 down", "F24 up"}},
      {"auto-repeat of a held chord",
       {{true, kF24}, {true, kF24}, {true, kF24}, {false, kF24}},
       {"F24 down", "F24 up"}},
      {"the modifiers choose the chord", {{true, kF24, kShift}, {false, kF24}}, {"Shift+F24 down", "Shift+F24 up"}},
      {"other modifiers held start nothing", {{true, kF24, kShift | 4}, {false, kF24}}, {}},
      {"a release with nothing held ends nothing", {{false, kF19}, {false, kF24}}, {}},
      {"two chords held at once",
       {{true, kF24}, {true, kF19}, {false, kF24}, {false, kF19}},
       {"F24 down", "F19 down", "F24 up", "F19 up"}},
      {"a key no chord grabs", {{true, 38}, {false, 38}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrabRig rig;
    for (const auto& step : c.steps) {
      if (step.press) {
        rig.press(step.keycode, step.mods);
      } else {
        rig.release(step.keycode);
      }
    }
    EXPECT_EQ(rig.seen, c.seen);
    // Every sequence leaves F24 not held, so no case ends with a chord still held.
    EXPECT_FALSE(rig.grabs.held(kF24));
  }
}

TEST(HotkeyGrabs, AHandlerMayChangeTheChordsAsItRuns) {
  GrabRig rig;
  std::vector<std::string> seen;
  // The handler adds the same Alt+F1 chord 64 times and removes its own Ctrl+F24 chord while it
  // runs. It must still finish, and the chord is gone afterwards.
  rig.grabs.add({{modifier::kCtrl, Key::F24}, kF24, 4, [&](KeyEdge) {
                   // Rebinding from the handler, as a settings change made on a press would.
                   for (int i = 0; i < 64; ++i) rig.add({modifier::kAlt, Key::F1}, 67, 8, "F1");
                   rig.grabs.remove({modifier::kCtrl, Key::F24});
                   seen.push_back("rebound");
                 }});
  rig.press(kF24, 4);
  EXPECT_EQ(seen, std::vector<std::string>{"rebound"});
  EXPECT_FALSE(rig.grabs.holds({modifier::kCtrl, Key::F24}));
}

TEST(HotkeyGrabs, TheKeysNameEveryGrabAndTheRefusedChord) {
  GrabRig rig;
  // The refused key is appended to keys() after the keys of the grabs themselves.
  rig.grabs.set_refused(GrabbedKey{kF19, kShift});
  EXPECT_EQ(rig.grabs.keys(), (std::vector<GrabbedKey>{{kF24, 0}, {kF24, kShift}, {kF19, 0}, {kF19, kShift}}));
  // Removing a chord succeeds once; a second removal of the same chord reports failure.
  ASSERT_TRUE(rig.grabs.remove({0, Key::F19}).has_value());
  EXPECT_FALSE(rig.grabs.remove({0, Key::F19}).has_value());
  // take_all returns the two remaining F24 grabs, not the refused key. Afterwards keys() lists
  // nothing, refused key included.
  EXPECT_EQ(rig.grabs.take_all().size(), 2u);
  EXPECT_TRUE(rig.grabs.keys().empty());
}

TEST(HotkeyGrabsDeathTest, TouchedOffTheServicesThreadItAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  // The threadsafe style re-runs the test binary for the death statement, so the abort triggered
  // from another thread happens in a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GrabRig rig;  // the rig's thread is the service's now
  // A press from any thread but the owner must abort, with a message naming the method.
  EXPECT_DEATH(std::thread([&] { rig.press(kF24, 0); }).join(), "HotkeyGrabs::press.* called on the wrong thread");
  // Handed off once the service's thread has ended, another may take it up.
  rig.grabs.hand_off();
  std::size_t left = 0;
  std::thread([&] { left = rig.grabs.take_all().size(); }).join();
  EXPECT_EQ(left, 3u);
#endif
}

}  // namespace
}  // namespace murmo::platform::x11
