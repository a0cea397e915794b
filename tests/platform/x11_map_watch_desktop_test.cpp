// gtest before Xlib, whose macros (None, Bool) clash with names of gtest.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/x11_map_watch.h"
#include "support/keyboard_state.h"

namespace murmo::platform::x11 {
namespace {

// What a client sends as it handles a change of the keyboard map: GDK one
// whole XKB fetch; Xlib's own load of the map (at its first lookup, or after
// a new keyboard); xterm Xt's core pair (keys, then modifiers) and then rounds
// of its own (modifiers, keys, and Xlib's partial refresh), and as it
// dispatches a MappingNotify Xt's pair and Xlib's refresh; and Xlib's fetches
// of some keys: exactly those of the latest change (at a lookup, or as it
// refreshes the first copy of a notification), every key (as it refreshes a
// later copy), or those of the latest change and of another key (a late copy
// of an earlier notification refreshed with this one pending).
enum class Fetch {
  GdkWhole,
  XlibLoad,
  XtPair,
  XtDispatch,
  XtermRound,
  XtermRoundWithoutRefresh,
  ChangedKeys,
  EveryKey,
  ChangedAndOtherKeys
};

// A typer's connection, a client with a window, and a watch on both.
class WatchRig {
 public:
  WatchRig() : typer_(XOpenDisplay(nullptr)), client_(XOpenDisplay(nullptr)) {
    if (!typer_ || !client_) return;
    window_ = XCreateSimpleWindow(client_.get(), DefaultRootWindow(client_.get()), 0, 0, 10, 10, 0, 0, 0);
    XSync(client_.get(), False);
    XDisplayKeycodes(typer_.get(), &min_, &max_);
    auto started = MapWatch::start(typer_.get(), window_);
    if (started) watch_ = std::move(*started);
  }
  bool ready() const { return watch_ != nullptr; }
  MapWatch& watch() { return *watch_; }

  // A change that leaves the map as it was: the highest keycode gets its own
  // keysyms again.
  void change() {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(typer_.get(), static_cast<KeyCode>(max_), 1, &per);
    XChangeKeyboardMapping(typer_.get(), max_, per, syms, 1);
    XFree(syms);
    XSync(typer_.get(), False);
    watch_->sent_change();
  }

  void fetch(Fetch kind) {
    switch (kind) {
      case Fetch::GdkWhole:
        XkbFreeKeyboard(
            XkbGetMap(client_.get(), XkbKeySymsMask | XkbKeyTypesMask | XkbModifierMapMask | XkbVirtualModsMask,
                      XkbUseCoreKbd),
            0, True);
        fetches_ += 1;
        break;
      case Fetch::XlibLoad:
        XkbFreeKeyboard(XkbGetMap(client_.get(), XkbAllClientInfoMask, XkbUseCoreKbd), 0, True);
        fetches_ += 1;
        break;
      case Fetch::XtPair:
      case Fetch::XtDispatch:
        core_keys();
        modifiers();
        fetches_ += 1;
        if (kind == Fetch::XtDispatch) keysyms(last_changed(), 1);
        break;
      case Fetch::XtermRound:
      case Fetch::XtermRoundWithoutRefresh:
        modifiers();
        core_keys();
        fetches_ += 1;
        if (kind == Fetch::XtermRound) keysyms(max_, 1);
        break;
      case Fetch::ChangedKeys:
        keysyms(last_changed(), 1);
        break;
      case Fetch::EveryKey:
        keysyms(min_, max_ - min_ + 1);
        break;
      case Fetch::ChangedAndOtherKeys:
        keysyms(last_changed() - 1, 2);
        break;
    }
    XSync(client_.get(), False);
  }

  // Whether the watch takes the client as caught up, once it has seen every
  // fetch made so far.
  bool caught_up() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watch_->fetches() < fetches_ && std::chrono::steady_clock::now() < deadline) {
      watch_->caught_up();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(watch_->fetches(), fetches_);
    return watch_->caught_up();
  }

  // The watch is to close on the lowest key but one.
  void close_on_a_low_key() { watch_->close_on(static_cast<KeyCode>(min_ + 1), false); }
  // The client's fetches of "the changed keys" are of that key from now on.
  void closed() { closed_ = true; }

 private:
  int last_changed() const { return closed_ ? min_ + 1 : max_; }
  void core_keys() {
    int per = 0;
    XFree(XGetKeyboardMapping(client_.get(), static_cast<KeyCode>(min_), max_ - min_ + 1, &per));
  }
  void modifiers() { XFreeModifiermap(XGetModifierMapping(client_.get())); }
  // Xlib's fetch of the keysyms of some keys, as XRefreshKeyboardMapping
  // makes it (the empty XkbGetMap asks the server nothing).
  void keysyms(int first, int count) {
    XkbDescPtr xkb = XkbGetMap(client_.get(), 0, XkbUseCoreKbd);
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(count);
    XkbGetMapChanges(client_.get(), xkb, &changes);
    XkbFreeKeyboard(xkb, 0, True);
    fetches_ += 1;
  }

  XDisplayPtr typer_;
  XDisplayPtr client_;
  Window window_ = 0;
  int min_ = 0, max_ = 0;
  std::unique_ptr<MapWatch> watch_;
  std::uint64_t fetches_ = 0;
  bool closed_ = false;
};

class MapWatchDesktop : public murmo::testing::TypingTest {};

TEST_F(MapWatchDesktop, OnlyAFetchMadeAsTheClientHandlesTheLatestChangeAnswersIt) {
  struct Step {
    bool change;     // the typer changes the map first
    Fetch fetch;     // then the client fetches
    bool caught_up;  // and the watch takes the client as caught up
  };
  struct Case {
    const char* name;
    bool known_pairs;  // the client fetched in Xt's pairs in an earlier text
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"GDK fetches the whole map once per change",
       false,
       {{true, Fetch::GdkWhole, true}, {true, Fetch::GdkWhole, true}}},
      // Xlib loads the map at a lookup: of a key from before the change.
      {"Xlib's own load of the map answers no change", false, {{true, Fetch::XlibLoad, false}}},
      // xterm is still handling the first change when the second arrives: its
      // later rounds answer the first, and only Xt's next pair the second.
      {"xterm's late rounds do not answer a later change",
       true,
       {{true, Fetch::XtPair, true},
        {true, Fetch::XtermRound, false},
        {false, Fetch::XtermRound, false},
        // two rounds back to back: keys then modifiers across them is no pair
        {false, Fetch::XtermRoundWithoutRefresh, false},
        {false, Fetch::XtermRound, false},
        {false, Fetch::XtPair, true}}},
      // Xt builds its tables at the first key it translates, which may be
      // of a key from before the change, and Xlib loads its map then.
      {"the pair of Xt building its tables answers nothing",
       false,
       {{true, Fetch::XtPair, false}, {false, Fetch::XlibLoad, false}, {false, Fetch::XtermRound, false}}},
      {"Xt's pair and refresh as it dispatches the notification answer the change",
       false,
       {{true, Fetch::XtDispatch, true}, {true, Fetch::XtermRound, false}, {false, Fetch::XtDispatch, true}}},
      {"Xlib's refreshes of a notification's copies answer the change",
       false,
       {{true, Fetch::ChangedKeys, false}, {false, Fetch::EveryKey, true}}},
      {"Xlib's fetch at a lookup and then its refreshes answer the change",
       false,
       {{true, Fetch::ChangedKeys, false}, {false, Fetch::ChangedKeys, false}, {false, Fetch::EveryKey, true}}},
      // A refresh of every key without a fetch of the change's keys before it
      // is of a copy of an earlier notification.
      {"a refresh of every key alone answers no change", false, {{true, Fetch::EveryKey, false}}},
      // Xlib fetched the change's keys at a lookup and then refreshed a
      // notification of other keys: the copies of the change's own come
      // later.
      {"a refresh of other keys after the change's keys voids them",
       false,
       {{true, Fetch::ChangedKeys, false},
        {false, Fetch::ChangedAndOtherKeys, false},
        {false, Fetch::EveryKey, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchRig rig;
    ASSERT_TRUE(rig.ready());
    if (c.known_pairs) rig.watch().expect_pairs();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      if (c.steps[i].change) rig.change();
      rig.fetch(c.steps[i].fetch);
      EXPECT_EQ(rig.caught_up(), c.steps[i].caught_up);
    }
  }
}

TEST_F(MapWatchDesktop, AChangeTakenUpWithoutProofIsSentAgain) {
  WatchRig rig;
  ASSERT_TRUE(rig.ready());
  rig.change();
  // The change's keys fetched with another's: the watch sends the change
  // again (nothing changes), and the refreshes of that one answer.
  rig.fetch(Fetch::ChangedAndOtherKeys);
  rig.fetch(Fetch::EveryKey);
  EXPECT_FALSE(rig.caught_up());
  ASSERT_EQ(rig.watch().changes_sent(), 2u);
  rig.fetch(Fetch::ChangedKeys);
  rig.fetch(Fetch::EveryKey);
  EXPECT_TRUE(rig.caught_up());
}

TEST_F(MapWatchDesktop, AWatchThatClosesAnswersOnlyOnceItsClosingChangeIsAnswered) {
  WatchRig rig;
  ASSERT_TRUE(rig.ready());
  rig.close_on_a_low_key();
  rig.change();
  rig.fetch(Fetch::ChangedKeys);
  rig.fetch(Fetch::EveryKey);
  // Answered: the watch now sends its change of nothing on the low key.
  EXPECT_FALSE(rig.caught_up());
  ASSERT_EQ(rig.watch().changes_sent(), 2u);
  rig.closed();
  rig.fetch(Fetch::ChangedKeys);
  rig.fetch(Fetch::EveryKey);
  EXPECT_TRUE(rig.caught_up());
}

class MapWatchDeathTest : public murmo::testing::TypingTest {};

TEST_F(MapWatchDeathTest, AWatchUsedOnASecondThreadWithoutAHandOffAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WatchRig rig;
  ASSERT_TRUE(rig.ready());
  EXPECT_TRUE(rig.watch().caught_up());
  EXPECT_DEATH(std::thread([&] { rig.watch().caught_up(); }).join(), "caught_up.* called on the wrong thread");
  // Handed off, as a watch is when it is parked, the next thread takes it up.
  rig.watch().hand_off();
  bool there = false;
  std::thread([&] {
    there = rig.watch().caught_up();
    rig.watch().hand_off();
  }).join();
  EXPECT_TRUE(there);
  EXPECT_TRUE(rig.watch().caught_up());
#endif
}

}  // namespace
}  // namespace murmo::platform::x11
