#include "platform/linux/x11_keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/utf8.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace murmo::platform {
namespace {

// `n` different CJK ideographs.
std::string distinct_cjk(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) utf8::append(out, static_cast<char32_t>(0x4E00 + i));
  return out;
}

class X11KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the session of scripts/test-env";
    sink_ = std::make_unique<murmo::testing::TextSink>();
    ASSERT_EQ(sink_->start_error(), "");
  }

  std::unique_ptr<murmo::testing::TextSink> sink_;
};

TEST_F(X11KeyboardTest, TextsArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"one character", "x"},
      {"one character off the keymap", "é"},
      {"1,000 ASCII characters", murmo::testing::ascii_text(1000)},
      {"300 mixed characters", murmo::testing::mixed_text()},
      {"the same character off the keymap twice, then another", "ééü"},
      {"CR LF is one line break", "a\r\nb"},
      {"more distinct characters off the keymap than spare keycodes", distinct_cjk(400)},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
      std::string expected = c.text;
      if (std::string_view(c.name) == "CR LF is one line break") expected = "a\nb";
      sink_->clear();
      auto keyboard = open_x11_keyboard();
      ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
      auto typed = (*keyboard)->type_text(c.text);
      ASSERT_TRUE(typed.has_value()) << typed.error().chain();
      EXPECT_EQ(sink_->wait_for(expected.size()), expected);
    }
  }
}

TEST_F(X11KeyboardTest, InvalidUtf8IsRefusedBeforeAnythingIsTyped) {
  auto keyboard = open_x11_keyboard();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
  auto typed = (*keyboard)->type_text("abc\xff" "def");
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().message(), "invalid UTF-8 at byte 3");
  // A marker typed afterwards is the only thing that arrives.
  ASSERT_TRUE((*keyboard)->type_text("ok").has_value());
  EXPECT_EQ(sink_->wait_for(2), "ok");
}

}  // namespace
}  // namespace murmo::platform
