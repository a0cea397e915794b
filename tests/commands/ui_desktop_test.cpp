// The recorder-to-screen path through the real shell, the program's pages and
// the tray, under a real window manager (openbox): the run-time windows never
// take the keyboard focus, sit where they are placed, and a scripted dictation
// reaches the popover, the review window, the tray and the clipboard.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/tray_handlers.h"
#include "paste/injector.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/x11_keyboard.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/sni_panel.h"
#include "support/test_paths.h"
#include "support/text_sink.h"
#include "support/two_screens.h"
#include "support/x_desktop.h"

namespace murmo::commands {
namespace {

using testing::ChildProcess;
using testing::eventually;

std::optional<testing::XWindow> visible_window_sized(pid_t pid, int width, int height,
                                                     const ChildProcess::Env& env = {}) {
  for (const auto& g : testing::visible_windows(pid, env))
    if (g.width == width && g.height == height) return g;
  return std::nullopt;
}

// The program's pages and windows in the real shell (tests/support/bin/ui_host).
struct UiHost : ChildProcess {
  explicit UiHost(const Env& env = {}) : ChildProcess({testing::test_bin("ui_host")}, env, Input::Pipe) {}
  bool ready() { return line("ready").has_value(); }
  // Whether the host printed `exact` (after "ui-host: "), read already or arriving.
  // Native listeners run on the main thread later than replies from a task, so
  // such lines are awaited without an order between them.
  bool printed(const std::string& exact) {
    const std::string full = "ui-host: " + exact;
    for (const auto& l : lines())
      if (l == full) return true;
    return wait_for_line([&](const std::string& s) { return s == full; }).has_value();
  }
  // The next output line that begins with `prefix` (after "ui-host: ").
  std::optional<std::string> line(const std::string& prefix) {
    auto l = wait_for_line([&](const std::string& s) { return s.starts_with("ui-host: " + prefix); });
    if (!l) return std::nullopt;
    return l->substr(9);
  }
};

// Sizes of the three windows, and their places on the 1280 × 800 test screen.
constexpr int kPopoverW = 520, kPopoverH = 64, kToastW = 380, kToastH = 96, kReviewW = 560, kReviewH = 360;

std::string focused_window() {
  return testing::trimmed(testing::run_to_end({"xdotool", "getwindowfocus"}).output);
}

void type_into_focus(const std::string& text) {
  static const auto injector = paste::create_direct_injector(platform::open_x11_keyboard);
  auto typed = paste::spawn_inject(injector, text).join();
  ASSERT_TRUE(typed.has_value()) << typed.error().chain();
  ASSERT_TRUE(typed->has_value()) << typed->error().chain();
}

class UiDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    wm_.emplace();
    ASSERT_EQ(wm_->start_error(), "");
  }
  std::optional<testing::WindowManager> wm_;
};

TEST_F(UiDesktop, TheRunTimeWindowsNeverTakeTheFocusAndSitWherePlaced) {
  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  const std::string typing_into = focused_window();
  ASSERT_FALSE(typing_into.empty());

  UiHost host;
  ASSERT_TRUE(host.ready());
  host.send("state recording");
  ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kPopoverW, kPopoverH).has_value(); }))
      << "the popover was not shown";
  host.send("toast info Saved");
  // The first toast of a process is number 1.
  EXPECT_TRUE(host.printed(
      R"(emit toast-shown {"id":1,"level":"info","title":"Saved","body":"from the ui host","duration_ms":4000})"));
  EXPECT_TRUE(host.printed("reply show_toast null"));
  ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kToastW, kToastH).has_value(); }))
      << "the toast was not shown";
  host.send("done words from the microphone");
  ASSERT_TRUE(host.line("emit transcription-done"));
  ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kReviewW, kReviewH).has_value(); }))
      << "the review window was not shown";

  EXPECT_EQ(focused_window(), typing_into);
  sink.clear();
  type_into_focus("still mine");
  EXPECT_EQ(sink.wait_for(10), "still mine");

  // Undecorated windows sit exactly where they were put; the review window's
  // client area is offset by the manager's frame only.
  auto popover = visible_window_sized(host.pid(), kPopoverW, kPopoverH);
  auto toast = visible_window_sized(host.pid(), kToastW, kToastH);
  auto review = visible_window_sized(host.pid(), kReviewW, kReviewH);
  ASSERT_TRUE(popover && toast && review);
  EXPECT_EQ(popover->x, (1280 - 520) / 2);
  EXPECT_EQ(popover->y, 800 - 64 - 80);
  EXPECT_EQ(toast->x, 1280 - 380 - 24);
  EXPECT_EQ(toast->y, 24);
  EXPECT_GE(review->x, (1280 - 560) / 2);
  EXPECT_LE(review->x, (1280 - 560) / 2 + 10);
  EXPECT_GE(review->y, (800 - 360) / 2);
  EXPECT_LE(review->y, (800 - 360) / 2 + 40);

  // A reused popover is not focused either.
  host.send("state idle");
  ASSERT_TRUE(eventually([&] { return !visible_window_sized(host.pid(), kPopoverW, kPopoverH).has_value(); }));
  host.send("state armed");
  ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kPopoverW, kPopoverH).has_value(); }));
  EXPECT_EQ(focused_window(), typing_into) << "after the popover was shown again";
  host.send("toast success Again");
  EXPECT_TRUE(host.printed(
      R"(emit toast-shown {"id":2,"level":"success","title":"Again","body":"from the ui host","duration_ms":3500})"));
  ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kToastW, kToastH).has_value(); }));
  EXPECT_EQ(focused_window(), typing_into) << "after the toast was shown again";
  sink.clear();
  type_into_focus("and again");
  EXPECT_EQ(sink.wait_for(9), "and again");
  host.signal(SIGTERM);
  host.wait();
}

// Positions count from the primary screen's top-left corner, which here is not
// the X screen's: the primary monitor sits right of another one.
TEST(UiDesktopTwoScreens, TheRunTimeWindowsSitOnThePrimaryScreenRightOfAnother) {
  REQUIRE_DESKTOP();
  testing::TwoScreens screens;
  ASSERT_EQ(screens.error(), "");
  const ChildProcess::Env on_screens{{"DISPLAY", screens.display()}};
  UiHost host(on_screens);
  ASSERT_TRUE(host.ready());
  host.send("state recording");
  host.send("toast info Saved");
  host.send("done words from the microphone");
  const auto shown = [&](int w, int h) {
    std::optional<testing::XWindow> found;
    EXPECT_TRUE(eventually([&] { return (found = visible_window_sized(host.pid(), w, h, on_screens)).has_value(); }))
        << w << " x " << h << " not shown";
    return found.value_or(testing::XWindow{});
  };
  // The primary: 1280 x 800 at (1920, 0); no window manager moves anything.
  struct Case {
    const char* name;
    int width, height, x, y;
  } cases[] = {
      {"popover", kPopoverW, kPopoverH, 1920 + (1280 - 520) / 2, 800 - 64 - 80},
      {"toast", kToastW, kToastH, 1920 + 1280 - 380 - 24, 24},
      {"review", kReviewW, kReviewH, 1920 + (1280 - 560) / 2, (800 - 360) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::XWindow g = shown(c.width, c.height);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
  }
  host.signal(SIGTERM);
  host.wait();
}

TEST_F(UiDesktop, AScriptedDictationReachesThePopoverReviewTrayAndClipboard) {
  using recorder::RecorderState;
  UiHost host;
  ASSERT_TRUE(host.ready());
  testing::SniPanel panel;
  std::string item;
  ASSERT_TRUE(eventually([&] {
    item = panel.item_of(host.pid()).value_or("");
    return !item.empty();
  })) << "no tray item on the bus";

  const std::string transcript = "Dictated into the review window, \u00e9 included.";
  struct Step {
    const char* input;
    RecorderState state;
    bool popover;
  } steps[] = {
      {"state armed", RecorderState::Armed, true},         {"state recording", RecorderState::Recording, true},
      {"state encoding", RecorderState::Encoding, true},   {"state uploading", RecorderState::Uploading, true},
      {"state injecting", RecorderState::Injecting, true}, {nullptr, RecorderState::Injecting, true},
      {"state idle", RecorderState::Idle, false},
  };
  for (const Step& step : steps) {
    const std::string input = step.input ? step.input : "done " + transcript;
    SCOPED_TRACE(input);
    host.send(input);
    if (step.input == nullptr) {
      ASSERT_TRUE(host.line("emit transcription-done"));
      ASSERT_TRUE(eventually([&] { return visible_window_sized(host.pid(), kReviewW, kReviewH).has_value(); }))
          << "the review window was not shown";
      EXPECT_TRUE(eventually([&] { return testing::clipboard_text() == transcript; })) << testing::clipboard_text();
      continue;
    }
    const std::string name(recorder::recorder_state_name(step.state));
    ASSERT_EQ(host.line("emit state-changed"), "emit state-changed \"" + name + "\"");
    const std::string tooltip(tray_tooltip(step.state));
    EXPECT_EQ(panel.wait_for_tooltip(item, tooltip), tooltip);
    const platform::TrayImage* expected_icon = &tray_image(step.state);
    EXPECT_TRUE(eventually([&] { return panel.icon_rgba(item) == expected_icon->rgba; }));
    EXPECT_TRUE(eventually([&] {
      return visible_window_sized(host.pid(), kPopoverW, kPopoverH).has_value() == step.popover;
    })) << "popover "
        << (step.popover ? "not shown" : "not hidden");
    if (step.state == RecorderState::Armed) {
      EXPECT_FALSE(visible_window_sized(host.pid(), kReviewW, kReviewH).has_value());
    }
  }

  // What the review page shows, read back through its own copy (Ctrl+Enter).
  auto review = visible_window_sized(host.pid(), kReviewW, kReviewH);
  ASSERT_TRUE(review.has_value());
  ASSERT_EQ(testing::run_to_end({"sh", "-c", "printf other | xclip -selection clipboard >/dev/null 2>&1"}).code, 0);
  ASSERT_TRUE(eventually([&] { return testing::clipboard_text() == "other"; }));
  const std::string x = std::to_string(review->x + review->width / 2),
                    y = std::to_string(review->y + review->height / 3);
  ASSERT_EQ(testing::run_to_end({"xdotool", "mousemove", "--sync", x, y, "click", "1"}).code, 0);
  EXPECT_TRUE(eventually([&] {
    (void)testing::run_to_end({"xdotool", "key", "ctrl+Return"});
    return testing::clipboard_text() == transcript;
  })) << testing::clipboard_text();

  // A page subscribed twice gets every level on both channels, in order.
  host.send("probe");
  ASSERT_EQ(host.line("probe"), "probe \"subscribed\"");
  for (const char* level : {"0", "0.5", "nan", "1e-7", "0.25"}) host.send(std::string("level ") + level);
  auto report = host.line("probe {");
  ASSERT_TRUE(report.has_value());
  auto got = nlohmann::json::parse(report->substr(6));
  const auto expected = nlohmann::json::parse("[0, 0.5, null, 1e-7, 0.25]");
  EXPECT_EQ(got["1"], expected);
  EXPECT_EQ(got["2"], expected);

  host.signal(SIGTERM);
  host.wait();
}

}  // namespace
}  // namespace murmo::commands
