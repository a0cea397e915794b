#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_keyboard.h"
#include "support/keyboard_state.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace murmo::platform {
namespace {

using murmo::testing::TextSink;

using murmo::testing::distinct_cjk;

// The program's hot-key service with chords whose presses are counted. A
// marker chord, pressed by another client, closes a count: X delivers the
// grabbed presses in order, so every press typed before it has been counted.
class ChordCounter {
 public:
  ChordCounter() {
    auto service = open_x11_hotkeys();
    if (!service) {
      ADD_FAILURE() << service.error().chain();
      return;
    }
    service_ = *service;
    auto marked = service_->register_chord(kMarker, [tx = markers_.first](KeyEdge edge) {
      if (edge == KeyEdge::Pressed) (void)tx.send(0);
    });
    EXPECT_TRUE(marked.has_value()) << marked.error().chain();
  }

  void bind(const Chord& chord) {
    auto bound = service_->register_chord(chord, [this](KeyEdge edge) {
      if (edge == KeyEdge::Pressed) ++presses_;
    });
    ASSERT_TRUE(bound.has_value()) << bound.error().chain();
  }
  void unbind(const Chord& chord) { ASSERT_TRUE(service_->unregister_chord(chord).has_value()); }

  // The presses of the bound chords since the last count.
  int presses() {
    if (std::system("xdotool key ctrl+alt+m") != 0) ADD_FAILURE() << "xdotool failed";
    if (!markers_.second.recv_for(std::chrono::seconds(30)).has_value()) ADD_FAILURE() << "the marker never arrived";
    return presses_.exchange(0);
  }

 private:
  static constexpr Chord kMarker{modifier::kCtrl | modifier::kAlt, Key::KeyM};
  std::shared_ptr<GlobalHotkeys> service_;
  std::atomic<int> presses_{0};
  std::pair<base::Sender<int>, base::Receiver<int>> markers_ = base::channel<int>();
};

// Where `got` first differs from `want`, for a short failure message.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::PrintToString(got.size()) + " bytes of " + ::testing::PrintToString(want.size()) +
         " arrived; they differ from byte " + ::testing::PrintToString(at);
}

void type_or_fail(const std::string& text) {
  auto keyboard = open_x11_keyboard();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
  auto typed = (*keyboard)->type_text(text);
  ASSERT_TRUE(typed.has_value()) << typed.error().chain();
}

constexpr Chord kF24{0, Key::F24};
constexpr Chord kF19{0, Key::F19};

class X11KeyboardChordTest : public murmo::testing::TypingTest {};

TEST_F(X11KeyboardChordTest, TheTyperNeverPressesAChordOfTheProgram) {
  // On the evdev keymap the keys at F19's and F24's places have no keysyms:
  // chords on them are grabbed by key code, on keys the typer could lend.
  ASSERT_NE(std::system("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null | grep -Eq 'key <FK(19|24)>'"), 0);
  struct Step {
    std::vector<Chord> bind;  // before the text
    std::vector<Chord> unbind;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string remapped = distinct_cjk(700);  // more than the spare keys hold at once
  const Case cases[] = {
      {"F24, a remapped text", {{{kF24}, {}, remapped}, {{}, {}, remapped}}},
      {"F19 and F24, mixed and remapped texts",
       {{{kF19, kF24}, {}, murmo::testing::mixed_text()}, {{}, {}, remapped}, {{}, {}, distinct_cjk(300)}}},
      {"F24 bound while the spare keys hold a text", {{{}, {}, remapped}, {{kF24}, {}, remapped}}},
      {"moved from F24 to F19 between texts", {{{kF24}, {}, remapped}, {{kF19}, {kF24}, remapped}}},
      {"Shift+Semicolon and Enter, on keys of the keymap",
       {{{Chord{modifier::kShift, Key::Semicolon}, Chord{0, Key::Enter}}, {}, "a;b:c\nd:;\n" + distinct_cjk(20)}}},
  };
  for (auto kind : {TextSink::Kind::Xterm, TextSink::Kind::GtkTextView}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (kind == TextSink::Kind::Xterm ? ", xterm" : ", GTK"));
      TextSink sink(kind);
      ASSERT_EQ(sink.start_error(), "");
      ChordCounter chords;
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "text " << i);
        const Step& step = c.steps[i];
        for (const auto& chord : step.unbind) chords.unbind(chord);
        for (const auto& chord : step.bind) chords.bind(chord);
        sink.clear();
        type_or_fail(step.text);
        const std::string got = sink.wait_for(step.text.size());
        EXPECT_TRUE(got == step.text) << first_difference(got, step.text);
        EXPECT_EQ(chords.presses(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace murmo::platform
