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

namespace murmo::platform::x11 {
namespace {

// What a client sends as it handles a change of the keyboard map: GDK one
// whole XKB fetch; xterm Xt's core pair (keys, then modifiers) and then
// rounds of its own (modifiers, keys, and Xlib's partial refresh).
enum class Fetch { GdkWhole, XtPair, XtermRound, XtermRoundWithoutRefresh };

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
        XkbFreeKeyboard(XkbGetMap(client_.get(), XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd), 0, True);
        fetches_ += 1;
        break;
      case Fetch::XtPair:
        core_keys();
        modifiers();
        fetches_ += 1;
        break;
      case Fetch::XtermRound:
      case Fetch::XtermRoundWithoutRefresh:
        modifiers();
        core_keys();
        fetches_ += 1;
        if (kind == Fetch::XtermRound) {
          partial();
          fetches_ += 1;
        }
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

 private:
  void core_keys() {
    int per = 0;
    XFree(XGetKeyboardMapping(client_.get(), static_cast<KeyCode>(min_), max_ - min_ + 1, &per));
  }
  void modifiers() { XFreeModifiermap(XGetModifierMapping(client_.get())); }
  // Xlib's refresh of the keysyms of one key (the empty XkbGetMap asks the
  // server nothing).
  void partial() {
    XkbDescPtr xkb = XkbGetMap(client_.get(), 0, XkbUseCoreKbd);
    XkbGetKeySyms(client_.get(), static_cast<unsigned>(max_), 1, xkb);
    XkbFreeKeyboard(xkb, 0, True);
  }

  XDisplayPtr typer_;
  XDisplayPtr client_;
  Window window_ = 0;
  int min_ = 0, max_ = 0;
  std::unique_ptr<MapWatch> watch_;
  std::uint64_t fetches_ = 0;
};

TEST(MapWatchDesktop, OnlyAFetchMadeAsTheClientHandlesTheLatestChangeAnswersIt) {
  struct Step {
    bool change;     // the typer changes the map first
    Fetch fetch;     // then the client fetches
    bool caught_up;  // and the watch takes the client as caught up
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"GDK fetches the whole map once per change", {{true, Fetch::GdkWhole, true}, {true, Fetch::GdkWhole, true}}},
      // xterm is still handling the first change when the second arrives: its
      // later rounds answer the first, and only Xt's next pair the second.
      {"xterm's late rounds do not answer a later change",
       {{true, Fetch::XtPair, true},
        {true, Fetch::XtermRound, false},
        {false, Fetch::XtermRound, false},
        // two rounds back to back: keys then modifiers across them is no pair
        {false, Fetch::XtermRoundWithoutRefresh, false},
        {false, Fetch::XtermRound, false},
        {false, Fetch::XtPair, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchRig rig;
    ASSERT_TRUE(rig.ready());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      if (c.steps[i].change) rig.change();
      rig.fetch(c.steps[i].fetch);
      EXPECT_EQ(rig.caught_up(), c.steps[i].caught_up);
    }
  }
}

}  // namespace
}  // namespace murmo::platform::x11
