#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/linux/x11_keyboard.h"
#include "support/keyboard_state.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace murmo::platform {
namespace {

using murmo::testing::TextSink;

using murmo::testing::distinct_cjk;

void type_or_fail(const std::string& text) {
  auto keyboard = open_x11_keyboard();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
  auto typed = (*keyboard)->type_text(text);
  ASSERT_TRUE(typed.has_value()) << typed.error().chain();
}

using murmo::testing::keyboard_difference;
using murmo::testing::keyboard_snapshot;
using murmo::testing::KeyboardSnapshot;

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every test leaves the keyboard as it found it.
class X11KeyboardTest : public murmo::testing::TypingTest {};

// A text to type and what the sink must end up with.
struct TypingCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Types every case three rounds into xterm and the GTK sink; each must arrive whole.
template <std::size_t N>
void type_into_each_sink(const TypingCase (&cases)[N]) {
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    for (int round = 0; round < 3; ++round) {
      for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", round " << round << ", " << TextSink::kind_name(kind));
        sink.clear();
        type_or_fail(c.text);
        EXPECT_EQ(sink.wait_for(c.expected.size()), c.expected);
      }
    }
  }
}

TEST_F(X11KeyboardTest, TextsArriveWholeAndInOrder) {
  const TypingCase cases[] = {
      {"one character", "x", "x"},
      {"one character off the keymap", "é", "é"},
      {"1,000 ASCII characters", murmo::testing::ascii_text(1000), murmo::testing::ascii_text(1000)},
      {"300 mixed characters", murmo::testing::mixed_text(), murmo::testing::mixed_text()},
      {"the same character off the keymap twice, then another", "ééü", "ééü"},
      {"CR LF is one line break", "a\r\nb", "a\nb"},
      {"400 distinct CJK characters, all on the spare keys at once", distinct_cjk(400), distinct_cjk(400)},
      {"700 distinct CJK characters, more than the spare keys hold", distinct_cjk(700), distinct_cjk(700)},
  };
  type_into_each_sink(cases);
}

TEST_F(X11KeyboardTest, TextsOnTheKeymapArriveWholeInAPlainXlibWindow) {
  TextSink sink(TextSink::Kind::PlainXlib);
  ASSERT_EQ(sink.start_error(), "");
  for (const std::string& text : {std::string("x"), murmo::testing::ascii_text(1000), std::string("a\tb\nc d")}) {
    sink.clear();
    type_or_fail(text);
    EXPECT_EQ(sink.wait_for(text.size()), text);
  }
}

TEST_F(X11KeyboardTest, LocksAndHeldModifiersDoNotChangeWhatIsTypedAndStayAsTheyWere) {
  struct Case {
    const char* name;
    const char* set;    // xdotool arguments that set the state up
    const char* reset;  // and that undo it
  };
  const Case cases[] = {
      {"Caps Lock on", "key Caps_Lock", "key Caps_Lock"},
      {"Shift held", "keydown Shift_L", "keyup Shift_L"},
      {"Num Lock on", "key Num_Lock", "key Num_Lock"},
  };
  const std::string text = "Hello World 123 é abc 123 +*/.7 Ü";
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << TextSink::kind_name(kind));
      const KeyboardSnapshot plain = keyboard_snapshot();
      xdotool(c.set);
      const KeyboardSnapshot before = keyboard_snapshot();
      EXPECT_NE(before, plain);  // the state really was set up
      sink.clear();
      type_or_fail(text);
      EXPECT_EQ(sink.wait_for(text.size()), text);
      const KeyboardSnapshot after = keyboard_snapshot();
      EXPECT_EQ(after.locked_mods, before.locked_mods);
      EXPECT_EQ(after.base_mods, before.base_mods);
      EXPECT_EQ(after.locked_group, before.locked_group);
      xdotool(c.reset);
      // What the user has pressed since is theirs again.
      sink.clear();
      xdotool("type --delay 0 aB");
      EXPECT_EQ(sink.wait_for(2), "aB");
    }
  }
}

TEST_F(X11KeyboardTest, ATargetStoppedMidTextStillGetsItExactly) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"300 mixed characters", murmo::testing::mixed_text()},
      {"400 distinct CJK characters", distinct_cjk(400)},
      {"700 distinct CJK characters (remapped while the target is stopped)", distinct_cjk(700)},
  };
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    for (const auto& c : cases) {
      for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(::testing::Message() << c.name << ", run " << run << ", " << TextSink::kind_name(kind));
        sink.clear();
        // Once the target has taken about 50 characters, it stops reading
        // its input for 400 ms (the stall is what is tested, not a wait).
        std::thread staller([&] {
          sink.wait_for(150);
          kill(sink.pid(), SIGSTOP);
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          kill(sink.pid(), SIGCONT);
        });
        type_or_fail(c.text);
        EXPECT_EQ(sink.wait_for(c.text.size()), c.text);
        staller.join();
      }
    }
  }
}

TEST_F(X11KeyboardTest, ABatchWhoseCharactersAreOnTheKeysAlreadyStillWaitsForTheTarget) {
  // Typed twice in a row, the second time the text's middle batch finds its
  // characters on the keys already, and the last batch reuses the keys of
  // the first one.
  const std::string text = distinct_cjk(700);
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    SCOPED_TRACE(TextSink::kind_name(kind));
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    type_or_fail(text);
    // Early in the second text, once the target has taken a key of it, it
    // stops reading its input for 400 ms (the stall is what is tested).
    int presses = 0;
    std::thread resumer;
    auto keyboard = open_x11_keyboard_holding_keys([&] {
      if (++presses != 10) return;
      sink.wait_for(text.size() + 3);
      kill(sink.pid(), SIGSTOP);
      resumer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(sink.pid(), SIGCONT);
      });
    });
    ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
    auto typed = (*keyboard)->type_text(text);
    EXPECT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(sink.wait_for(2 * text.size()), text + text);
    if (resumer.joinable()) resumer.join();
  }
}

TEST_F(X11KeyboardTest, TextsArriveExactlyWhileEveryCoreIsBusy) {
  const TypingCase cases[] = {
      {"300 mixed characters", murmo::testing::mixed_text(), murmo::testing::mixed_text()},
      {"400 distinct CJK characters", distinct_cjk(400), distinct_cjk(400)},
      {"700 distinct CJK characters", distinct_cjk(700), distinct_cjk(700)},
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> burners;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (unsigned i = 0; i < cores; ++i) {
    burners.emplace_back([&] {
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit) spin = spin + 1;
    });
  }
  type_into_each_sink(cases);
  stop = true;
  for (auto& t : burners) t.join();
}

TEST_F(X11KeyboardTest, KeysHeldPastTheRepeatDelayStillTypeEachCharacterOnce) {
  const KeyboardSnapshot rate = keyboard_snapshot();
  ASSERT_GT(rate.repeat_delay_ms, 0u);
  // Long enough for the server to repeat a key several times.
  const auto hold = std::chrono::milliseconds(rate.repeat_delay_ms + 5 * rate.repeat_interval_ms);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"on the keymap, with and without Shift", "aB1"},
      {"off the keymap, on spare keys", "\u00e9\u65e5"},
  };
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << TextSink::kind_name(kind));
      const KeyboardSnapshot before = keyboard_snapshot();
      sink.clear();
      // Holding the key down is what is tested, not a wait.
      auto keyboard = open_x11_keyboard_holding_keys([hold] { std::this_thread::sleep_for(hold); });
      ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
      auto typed = (*keyboard)->type_text(c.text);
      ASSERT_TRUE(typed.has_value()) << typed.error().chain();
      // A repeat of the last key would come before this end mark.
      type_or_fail(".");
      EXPECT_EQ(sink.wait_for(c.text.size() + 1), c.text + ".");
      // Every key repeats again as it did before.
      EXPECT_EQ(keyboard_snapshot().auto_repeats, before.auto_repeats);
    }
  }
}

// Whether `snapshot` has a CJK ideograph on a key: no keymap of the tests has
// one of its own, and the typer empties all spare keys at once.
bool holds_cjk(const KeyboardSnapshot& snapshot) {
  return std::any_of(snapshot.keysyms.begin(), snapshot.keysyms.end(),
                     [](unsigned long keysym) { return keysym >= 0x01004E00 && keysym <= 0x01009FFF; });
}

// Polls the keymap (a property read) until `done` or the deadline.
template <typename Done>
KeyboardSnapshot wait_for_keymap(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  KeyboardSnapshot now = keyboard_snapshot();
  while (!done(now) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = keyboard_snapshot();
  }
  return now;
}

TEST_F(X11KeyboardTest, TheKeymapIsLeftAsItWasFound) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a few characters", "é日本😀"},
      {"all four groups of the spare keys", distinct_cjk(280)},
      {"a text that is remapped", distinct_cjk(700)},
  };
  TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What earlier texts of this process left on the spare keys goes first.
    const KeyboardSnapshot found = wait_for_keymap([](const auto& s) { return !holds_cjk(s); });
    sink.clear();
    type_or_fail(c.text);
    EXPECT_EQ(sink.wait_for(c.text.size()), c.text);
    EXPECT_NE(keyboard_snapshot(), found);  // the characters sit on spare keys for now
    // Emptied again a few seconds after typing stopped, the group unlocked.
    EXPECT_EQ(wait_for_keymap([&](const auto& s) { return s == found; }), found);
  }
}

TEST_F(X11KeyboardTest, ATextThatEndsPartWayLeavesTheKeyboardAsItWasFound) {
  // The locks, the group and the repeat settings are as found the moment
  // typing returns; the keymap once the spare keys are emptied again.
  auto state_of = [](KeyboardSnapshot s) {
    s.keysyms.clear();
    s.xkb_keymap.clear();
    return s;
  };
  struct Case {
    const char* name;
    TextSink::Kind kind;
    bool stalls;  // the window stops reading early in the text, which then fails
  };
  const Case cases[] = {
      {"a plain Xlib window, whatever the outcome", TextSink::Kind::PlainXlib, false},
      {"a GTK view that stops reading", TextSink::Kind::GtkTextView, true},
  };
  const std::string text = distinct_cjk(700);  // more than one mapping of the spare keys
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSink sink(c.kind);
    ASSERT_EQ(sink.start_error(), "");
    xdotool("key Caps_Lock");  // a lock of the user's, cleared while typing
    murmo::testing::wait_for_spare_keys_emptied();
    const KeyboardSnapshot found = keyboard_snapshot();
    int presses = 0;
    auto keyboard = open_x11_keyboard_holding_keys([&] {
      if (!c.stalls || ++presses != 100) return;
      sink.wait_for(3);  // it has taken up the first mapping
      kill(sink.pid(), SIGSTOP);
    });
    ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
    auto typed = (*keyboard)->type_text(text);
    if (c.stalls) {
      kill(sink.pid(), SIGCONT);
      ASSERT_FALSE(typed.has_value());
      EXPECT_EQ(typed.error().message(), "the focused window did not take up the changed keyboard map in time");
    }
    const KeyboardSnapshot after = keyboard_snapshot();
    EXPECT_TRUE(state_of(after) == state_of(found)) << keyboard_difference(state_of(found), state_of(after));
    murmo::testing::wait_for_spare_keys_emptied();
    const KeyboardSnapshot emptied = keyboard_snapshot();
    EXPECT_TRUE(emptied == found) << keyboard_difference(found, emptied);
    xdotool("key Caps_Lock");
  }
}

TEST_F(X11KeyboardTest, InvalidUtf8IsRefusedBeforeAnythingIsTyped) {
  TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  auto keyboard = open_x11_keyboard();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
  auto typed = (*keyboard)->type_text(
      "abc\xff"
      "def");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().message(), "invalid UTF-8 at byte 3");
  // A marker typed afterwards is the only thing that arrives.
  ASSERT_TRUE((*keyboard)->type_text("ok").has_value());
  EXPECT_EQ(sink.wait_for(2), "ok");
}

class X11KeyboardDeathTest : public murmo::testing::TypingTest {};

TEST_F(X11KeyboardDeathTest, TypingOffTheThreadThatOpenedTheKeyboardAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto opened = open_x11_keyboard();
  ASSERT_TRUE(opened.has_value()) << opened.error().chain();
  Keyboard& keyboard = **opened;
  // A text refused before any key is touched: only the thread matters.
  EXPECT_FALSE(keyboard.type_text("\xff").has_value());
  EXPECT_DEATH(std::thread([&] { (void)keyboard.type_text("\xff"); }).join(), "type_text.* called on the wrong thread");
#endif
}

}  // namespace
}  // namespace murmo::platform
