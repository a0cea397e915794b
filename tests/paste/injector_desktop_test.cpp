/*
 * Runs the direct injector against the real X11 keyboard and checks that a text sink receives
 * exactly what was typed, first a single character and then a mixed sample text.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "paste/injector.h"
#include "platform/linux/x11_keyboard.h"
#include "support/keyboard_state.h"
#include "support/sample_texts.h"
#include "support/text_sink.h"

namespace murmo::paste {
namespace {

class DirectInjectorDesktop : public murmo::testing::TypingTest {};

TEST_F(DirectInjectorDesktop, TypesIntoTheFocusedApplication) {
  murmo::testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  auto injector = create_direct_injector(platform::open_x11_keyboard);
  for (std::string text : {std::string("x"), murmo::testing::mixed_text()}) {
    sink.clear();
    auto handle = spawn_inject(injector, text);
    auto joined = handle.join();
    // Two levels of result: the outer one fails if the pool task itself failed, and the inner one
    // if the typing failed.
    ASSERT_TRUE(joined.has_value()) << joined.error().chain();
    ASSERT_TRUE(joined->has_value()) << joined->error().chain();
    EXPECT_EQ(sink.wait_for(text.size()), text);
  }
}

}  // namespace
}  // namespace murmo::paste
