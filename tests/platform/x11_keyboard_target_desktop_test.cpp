// Which client the XTest typer waits for, and when: a text that needs one
// mapping of the spare keys returns without waiting, the window under the
// pointer gets the keys with the focus on PointerRoot, and a client whose way
// of fetching the map is not known yet gets a remapped text exactly.
// gtest before Xlib, whose macros (None, Bool) clash with names of gtest.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/log_targets.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/x11_ptr.h"
#include "support/command_output.h"
#include "support/log_lines.h"
#include "support/sample_texts.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/text_sink.h"

namespace murmo::platform {
namespace {

using murmo::testing::distinct_cjk;
using murmo::testing::TextSink;

// Keeps every core busy while it lives (two minutes at most).
class BusyCores {
 public:
  BusyCores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this, limit] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit) spin = spin + 1;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class X11KeyboardTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the session of scripts/test-env";
  }
};

TEST_F(X11KeyboardTargetTest, ATextThatNeedsOneMappingReturnsWithoutWaitingForTheTarget) {
  for (auto kind : murmo::testing::kEveryTextSink) {
    SCOPED_TRACE(TextSink::kind_name(kind));
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    // The target is stopped while the first text is typed: it can answer no
    // change before the typer returns, and a typer that waited for an
    // answer would say so when its wait ran out. The later texts find the
    // earlier ones answered, except in a plain Xlib window, whose fetches
    // may prove nothing: there they wait a short while at most.
    std::string typed_so_far;
    for (const std::string text : {"é", "日本", "é日"}) {
      SCOPED_TRACE(text);
      const bool first = typed_so_far.empty();
      base::log::Capture capture;
      if (first) kill(sink.pid(), SIGSTOP);
      auto keyboard = open_x11_keyboard();
      ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
      auto typed = (*keyboard)->type_text(text);
      if (first) kill(sink.pid(), SIGCONT);
      ASSERT_TRUE(typed.has_value()) << typed.error().chain();
      typed_so_far += text;
      EXPECT_EQ(sink.wait_for(typed_so_far.size()), typed_so_far);
      if (first || kind != TextSink::Kind::PlainXlib) {
        EXPECT_EQ(murmo::testing::log_lines(capture, base::log::target::kPaste), std::vector<std::string>{});
      }
    }
  }
}

// Types `text` with the target stopped for a moment once the typer has
// pressed `stop_at` keys, and checks what arrived: all of it, or, where the
// typer stopped because the target gave no proof that it had read keys the
// next mapping changes, the part before without anything wrong.
void type_with_a_stall(TextSink& sink, const std::string& text, int stop_at) {
  int presses = 0;
  std::thread resumer;
  auto keyboard = open_x11_keyboard_holding_keys([&] {
    if (++presses != stop_at) return;
    kill(sink.pid(), SIGSTOP);
    resumer = std::thread([&] {
      // The stall is what is tested, not a wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      kill(sink.pid(), SIGCONT);
    });
  });
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error().chain();
  auto typed = (*keyboard)->type_text(text);
  if (resumer.joinable()) resumer.join();
  if (typed || sink.kind() != TextSink::Kind::PlainXlib) {
    EXPECT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(sink.wait_for(text.size()), text);
    return;
  }
  EXPECT_EQ(typed.error().message(), "the focused window did not take up the changed keyboard map in time");
  const std::string got = sink.wait_for(text.size(), std::chrono::seconds(2));
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got, text.substr(0, got.size()));
}

TEST_F(X11KeyboardTargetTest, APlainXlibWindowGetsARemappedTextExactlyOrNothingWrong) {
  TextSink sink(TextSink::Kind::PlainXlib);
  ASSERT_EQ(sink.start_error(), "");
  for (int cjk : {700, 1500}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << cjk << " distinct CJK characters, run " << run);
      sink.clear();
      type_with_a_stall(sink, distinct_cjk(cjk), 60);
    }
  }
}

// Sets the focus to PointerRoot (the X server's own at start, and what
// focus-follows-the-pointer setups use) with the pointer on `window`.
void focus_follows_pointer_onto(const std::string& window) {
  XDisplayPtr display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  XSetInputFocus(display.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(display.get(), None, std::stoul(window), 0, 0, 0, 0, 20, 20);
  XSync(display.get(), False);
}

TEST_F(X11KeyboardTargetTest, WithTheFocusOnPointerRootTheWindowUnderThePointerIsWaitedFor) {
  // Five changes of the spare keys; the target stops for a moment while it
  // reads the second batch, which a typer that did not wait for it would
  // change under it.
  const std::string text = distinct_cjk(1500);
  for (auto kind : murmo::testing::kEveryTextSink) {
    SCOPED_TRACE(TextSink::kind_name(kind));
    TextSink sink(kind);
    ASSERT_EQ(sink.start_error(), "");
    focus_follows_pointer_onto(sink.window());
    type_with_a_stall(sink, text, 400);
  }
}

TEST_F(X11KeyboardTargetTest, AFreshXtermGetsTheFirstRemappedTextOfAFreshProcessExactly) {
  // Neither the typer nor the xterm has typed or read a key before: the
  // typer does not know yet how the xterm fetches the map, and Xt builds
  // its key tables as it reads the first key.
  const std::string text = distinct_cjk(700);
  const murmo::testing::TempDir dir("murmo-fresh-xterm");
  const std::string file = dir.file("text.txt");
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      murmo::testing::shell_quoted(murmo::testing::test_bin("type_text")) + " " + murmo::testing::shell_quoted(file);
  BusyCores busy;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    TextSink sink(TextSink::Kind::Xterm);
    ASSERT_EQ(sink.start_error(), "");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(sink.wait_for(text.size()), text);
  }
}

}  // namespace
}  // namespace murmo::platform
