/*
 * Tests the native side's three run-time windows (the waveform popover, the review window and the
 * toast) against the fake shell from the UI fixture. Each test sets the fake's primary monitor,
 * calls the show or open function, then checks the window the shell recorded, its position and
 * visibility, and the ordered list of shell operations. Log capture checks the popover's lines,
 * warnings and log target. Failures are injected through `FakeShell::fail` to check what reaches a
 * command's reply. Recorded operations are cleared between steps so that a second show can be told
 * apart from a creation.
 */
#include "commands/windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/log.h"
#include "commands/toasts.h"
#include "support/log_lines.h"
#include "ui_fixture.h"

namespace murmo::commands {
namespace {

using platform::Monitor;
using testing::FakeShell;
using Op = FakeShell::Op;
using ui_test::UiFixture;

// The pages pick their component by the window's label (ui/src/lib/pageFor.ts):
// each label the native side creates a window under has its case there, and
// that file names no label the native side does not have.
TEST(RunTimeWindows, ThePagesKnowEachWindowLabel) {
  // MURMO_SOURCE_DIR is the source tree, so this test reads the page's TypeScript file in place
  // and fails if it cannot be opened.
  std::ifstream in(std::filesystem::path(MURMO_SOURCE_DIR) / "ui/src/lib/pageFor.ts");
  ASSERT_TRUE(in) << "ui/src/lib/pageFor.ts";
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::set<std::string> cased;
  // Captures the quoted text of each `case "...":` in the file, so a label that appears only in
  // another kind of string is not counted.
  static const std::regex kCase(R"re(case\s+"([^"]+)"\s*:)re");
  for (std::sregex_iterator it(source.begin(), source.end(), kCase), end; it != end; ++it) cased.insert((*it)[1]);
  const std::set<std::string> labels = {std::string(kPopoverLabel), std::string(kReviewLabel),
                                        std::string(kToastLabel)};
  // Set equality fails both on a label the page lacks and on a case label the native side never
  // creates a window under.
  EXPECT_EQ(cased, labels);
}

// The expected values fit this arithmetic: the monitor size is divided by the scale to get logical
// units; the popover is centred across and sits 80 above the bottom (1920x1080 @1.5 gives
// 1280x720, so x=(1280-520)/2=380 and y=720-64-80=576); the review is centred both ways; the toast
// sits 24 from the right and top edges. The monitor's origin, divided by the scale, is then added,
// so (3000, 200) @1.5 adds 2000 and 133.33.
TEST(RunTimeWindows, PlacementOnThePrimaryMonitor) {
  enum Which { Popover, Review, Toast };
  struct Case {
    const char* name;
    Which window;
    Monitor monitor;
    double x, y;
  } cases[] = {
      {"popover 1920x1080 @1.5", Popover, {0, 0, 1920, 1080, 1.5}, 380, 576},
      {"review 1920x1080 @1.5", Review, {0, 0, 1920, 1080, 1.5}, 360, 180},
      {"popover 1366x768 @1.0", Popover, {0, 0, 1366, 768, 1.0}, 423, 624},
      {"toast 2560x1440 @2.0", Toast, {0, 0, 2560, 1440, 2.0}, 876, 24},
      // No rounding: half units stay.
      {"popover 1365x768 @1.0", Popover, {0, 0, 1365, 768, 1.0}, 422.5, 624},
      {"review 1366x768 @1.25", Review, {0, 0, 1366, 768, 1.25}, 266.4, 127.2},
      // Positions are screen coordinates: a primary screen right of another
      // one moves every window with it.
      {"popover primary at (1920, 0)", Popover, {1920, 0, 1920, 1080, 1.0}, 2620, 936},
      {"review primary at (1920, 0)", Review, {1920, 0, 1920, 1080, 1.0}, 2600, 360},
      {"toast primary at (1920, 0)", Toast, {1920, 0, 1920, 1080, 1.0}, 3436, 24},
      {"popover primary below, @2.0", Popover, {0, 1440, 2560, 1440, 2.0}, 380, 1296},
      {"toast primary left and above", Toast, {-1366, -768, 1366, 768, 1.0}, -404, -744},
      {"review primary at (3000, 200) @1.5", Review, {3000, 200, 1920, 1080, 1.5}, 2360, 313.3333333333333},
  };
  // Each case builds a fresh fixture, so every window is created here and the four-operation
  // sequence below holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    f.shell.set_primary_monitor(c.monitor);
    Result<void> shown;
    std::string label;
    switch (c.window) {
      case Popover:
        shown = show_popover_window(f.shell);
        label = "waveform";
        break;
      case Review:
        shown = open_review_window(f.shell, "text");
        label = "review";
        break;
      case Toast:
        shown = show_toast_window(f.shell);
        label = "toast";
        break;
    }
    // `chain()` prints the whole failure chain if the show or open call failed.
    ASSERT_TRUE(shown.has_value()) << shown.error().chain();
    auto window = f.shell.window(label);
    ASSERT_TRUE(window && window->position);
    EXPECT_DOUBLE_EQ(window->position->x, c.x);
    EXPECT_DOUBLE_EQ(window->position->y, c.y);
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->focused);
    // The window is placed, then sized, then shown.
    auto ops = f.shell.ops_of(label);
    // Exactly four operations: a second set_position or set_size, or a show before placement,
    // would fail here.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].op, "create");
    EXPECT_TRUE(ops[1].op.starts_with("set_position "));
    // The size sent is the config's inner size, so it is the same size the placement was computed
    // from.
    EXPECT_EQ(ops[2].op,
              fmt::format("set_size {} {}", window->config.inner_size.width, window->config.inner_size.height));
    EXPECT_EQ(ops[3].op, "show");
  }
}

// Checks the creation settings field by field, so a changed default shows up here even if
// placement still works.
TEST(RunTimeWindows, SettingsAtCreation) {
  auto popover = popover_window_config();
  EXPECT_EQ(popover.label, "waveform");
  EXPECT_EQ(popover.url, "index.html");
  EXPECT_FALSE(popover.title.has_value());
  EXPECT_EQ(popover.inner_size.width, 520);
  EXPECT_EQ(popover.inner_size.height, 64);
  EXPECT_FALSE(popover.min_inner_size.has_value());
  EXPECT_FALSE(popover.resizable);
  EXPECT_FALSE(popover.decorations);
  EXPECT_TRUE(popover.always_on_top);
  EXPECT_TRUE(popover.skip_taskbar);
  EXPECT_TRUE(popover.shadow);
  EXPECT_FALSE(popover.visible);

  auto review = review_window_config();
  EXPECT_EQ(review.label, "review");
  EXPECT_EQ(review.title, "Murmo \u2014 review transcript");
  EXPECT_EQ(review.inner_size.width, 560);
  EXPECT_EQ(review.inner_size.height, 360);
  ASSERT_TRUE(review.min_inner_size.has_value());
  EXPECT_EQ(review.min_inner_size->width, 420);
  EXPECT_EQ(review.min_inner_size->height, 240);
  EXPECT_TRUE(review.resizable);
  EXPECT_TRUE(review.decorations);
  EXPECT_FALSE(review.always_on_top);
  EXPECT_FALSE(review.skip_taskbar);
  EXPECT_FALSE(review.visible);

  auto toast = toast_window_config();
  EXPECT_EQ(toast.label, "toast");
  EXPECT_FALSE(toast.title.has_value());
  EXPECT_EQ(toast.inner_size.width, 380);
  EXPECT_EQ(toast.inner_size.height, 96);
  EXPECT_FALSE(toast.resizable);
  EXPECT_FALSE(toast.decorations);
  EXPECT_TRUE(toast.always_on_top);
  EXPECT_TRUE(toast.skip_taskbar);
  EXPECT_FALSE(toast.visible);

  // None of them takes the keyboard focus when shown; only the review window
  // can be focused by the user (to edit the text).
  for (const auto& c : {popover, review, toast}) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(c.focus);
    // Only the window labelled "review" is focusable, while `focus` is false for all three.
    EXPECT_EQ(c.focusable, c.label == "review");
  }
}

TEST(Popover, CreatedOnceThenShownAgainWithoutFocusOrMove) {
  UiFixture f;
  f.shell.set_primary_monitor(Monitor{0, 0, 1920, 1080, 1.5});
  base::log::Capture capture;
  ASSERT_TRUE(show_popover_window(f.shell).has_value());
  EXPECT_TRUE(capture.contains("popover: creating new window"));
  // logical_w and logical_h are the monitor size divided by the scale, 1920/1.5 and 1080/1.5.
  EXPECT_TRUE(
      capture.contains("popover: positioning x=380 y=576 logical_w=1280 logical_h=720 screen_x=380 screen_y=576"));
  EXPECT_TRUE(capture.contains("popover: shown"));
  // Every line the popover logs must carry the commands target, since tests and log filters select
  // by it.
  for (const auto& r : capture.records()) EXPECT_EQ(r.target, "murmo_desktop_lib::commands");

  capture.clear();
  // Clearing the records makes the ops check below see only what hide and the second show did.
  f.shell.clear_records();
  ASSERT_TRUE(hide_window_if_open(f.shell, "waveform").has_value());
  ASSERT_TRUE(show_popover_window(f.shell).has_value());
  // Reuse does no create, set_position or set_size: a popover the user moved stays where it is.
  EXPECT_EQ(f.shell.ops(), (std::vector<Op>{{"waveform", "hide"}, {"waveform", "show"}}));
  EXPECT_FALSE(f.shell.window("waveform")->focused);
  EXPECT_TRUE(capture.contains("popover: reusing existing window"));
  // "popover: shown" is logged only on the creating path, not when an existing window is shown
  // again.
  EXPECT_FALSE(capture.contains("popover: shown"));
}

// x and y are the place on the primary monitor; screen_x and screen_y add the monitor's origin
// divided by its scale. In the second case 1280 wide gives x=(1280-520)/2=380 and
// screen_x=1920+380=2300; in the third the origin 1440/2.0=720 is added to y=576, giving 1296.
TEST(Popover, PositioningLineGivesThePlaceOnThePrimaryScreenAndOnTheWholeScreen) {
  struct Case {
    const char* name;
    Monitor monitor;
    const char* line;
    platform::LogicalPosition at;
  } cases[] = {
      {"primary at the origin",
       {0, 0, 1366, 768, 1.0},
       "popover: positioning x=423 y=624 logical_w=1366 logical_h=768 screen_x=423 screen_y=624",
       {423, 624}},
      // The right half of a 3200 x 1080 screen.
      {"primary right of another",
       {1920, 0, 1280, 1080, 1.0},
       "popover: positioning x=380 y=936 logical_w=1280 logical_h=1080 screen_x=2300 screen_y=936",
       {2300, 936}},
      {"primary below another, scaled",
       {0, 1440, 2560, 1440, 2.0},
       "popover: positioning x=380 y=576 logical_w=1280 logical_h=720 screen_x=380 screen_y=1296",
       {380, 1296}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    f.shell.set_primary_monitor(c.monitor);
    base::log::Capture capture;
    ASSERT_TRUE(show_popover_window(f.shell).has_value());
    EXPECT_EQ(testing::log_lines(capture, "murmo_desktop_lib::commands"),
              (std::vector<std::string>{"INFO popover: creating new window", std::string("INFO ") + c.line,
                                        "INFO popover: shown"}));
    ASSERT_TRUE(f.shell.window("waveform")->position.has_value());
    EXPECT_EQ(f.shell.window("waveform")->position->x, c.at.x);
    EXPECT_EQ(f.shell.window("waveform")->position->y, c.at.y);
  }
}

// Both a monitor lookup that fails and one that finds nothing must lead to one warning, and the
// window is still created and shown.
TEST(Popover, WithoutAPrimaryMonitorStillShownAndWarnedOncePerCreation) {
  struct Case {
    const char* name;
    bool lookup_fails;
  } cases[] = {{"no monitor", false}, {"lookup fails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    if (c.lookup_fails)
      f.shell.fail(FakeShell::Call::PrimaryMonitor, true);
    else
      f.shell.set_primary_monitor(std::nullopt);
    base::log::Capture capture;
    ASSERT_TRUE(show_popover_window(f.shell).has_value());
    // The second show reuses the window, so no placement is tried and no second warning is logged.
    ASSERT_TRUE(show_popover_window(f.shell).has_value());
    int warnings = 0;
    for (const auto& r : capture.records()) {
      if (r.level != base::log::Level::Warn) continue;
      ++warnings;
      EXPECT_TRUE(r.message.starts_with("popover: ")) << r.message;
      EXPECT_EQ(r.target, "murmo_desktop_lib::commands");
      EXPECT_TRUE(r.fields.empty());
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(f.shell.ops_of("waveform"),
              (std::vector<Op>{{"waveform", "create"}, {"waveform", "show"}, {"waveform", "show"}}));
    EXPECT_TRUE(f.shell.window("waveform")->visible);
  }
}

TEST(Popover, CommandsAnswerNullOrTheFailure) {
  UiFixture f;
  // Hiding before the popover ever existed is no failure.
  auto hide = f.call("hide_waveform_popover");
  hide_waveform_popover_command(hide.call);
  // The reply value is the JSON text "null", and no window operation is tried when there is no
  // popover to hide.
  EXPECT_EQ(hide.reply->value, "null");
  EXPECT_TRUE(f.shell.ops().empty());

  f.shell.fail(FakeShell::Call::CreateWindow, true);
  auto failed = f.call("show_waveform_popover");
  show_waveform_popover_command(failed.call);
  // The command passes the shell's error message through to the reply unchanged.
  EXPECT_EQ(failed.reply->error, "fake: cannot create window `waveform`");

  f.shell.fail(FakeShell::Call::CreateWindow, false);
  auto shown = f.call("show_waveform_popover");
  show_waveform_popover_command(shown.call);
  EXPECT_EQ(shown.reply->value, "null");
  EXPECT_TRUE(f.shell.window("waveform")->visible);

  auto hidden = f.call("hide_waveform_popover");
  hide_waveform_popover_command(hidden.call);
  EXPECT_EQ(hidden.reply->value, "null");
  EXPECT_FALSE(f.shell.window("waveform")->visible);

  // With window actions failing, both hide and show of the existing popover answer with the error
  // rather than "null".
  f.shell.fail(FakeShell::Call::WindowActions, true);
  auto hide_fails = f.call("hide_waveform_popover");
  hide_waveform_popover_command(hide_fails.call);
  EXPECT_EQ(hide_fails.reply->error, "fake: window `waveform` operation failed");
  auto show_fails = f.call("show_waveform_popover");
  show_waveform_popover_command(show_fails.call);
  EXPECT_EQ(show_fails.reply->error, "fake: window `waveform` operation failed");
}

TEST(Review, TextIsSentBeforeTheWindowIsShownAndAnOpenWindowStaysPut) {
  UiFixture f;
  f.shell.set_primary_monitor(Monitor{0, 0, 1920, 1080, 1.5});
  std::vector<std::string> seen;
  // The listener records the window's visibility at the moment of each emit, which shows whether
  // the text went out before the show.
  f.shell.listen("review-text", [&](const std::string& payload) {
    seen.push_back(payload + (f.shell.window("review")->visible ? " visible" : " hidden"));
  });
  ASSERT_TRUE(open_review_window(f.shell, "first \"one\"").has_value());
  f.shell.clear_records();
  ASSERT_TRUE(open_review_window(f.shell, "second").has_value());
  // The payload is the text as a JSON string, with the inner quotes escaped; the first text
  // arrives while the window is hidden, the second while it is still visible.
  EXPECT_EQ(seen, (std::vector<std::string>{"\"first \\\"one\\\"\" hidden", "\"second\" visible"}));
  // The second transcription only shows the window again.
  EXPECT_EQ(f.shell.ops(), (std::vector<Op>{{"review", "show"}}));
  EXPECT_FALSE(f.shell.window("review")->focused);
}

TEST(Review, ACreationFailureSendsNothingAndAMissingMonitorPlacesNothing) {
  UiFixture f;
  f.shell.fail(FakeShell::Call::CreateWindow, true);
  auto failed = open_review_window(f.shell, "text");
  ASSERT_FALSE(failed.has_value());
  // A failed creation returns the error before any review text is emitted.
  EXPECT_TRUE(f.shell.emits().empty());

  f.shell.fail(FakeShell::Call::CreateWindow, false);
  f.shell.set_primary_monitor(std::nullopt);
  base::log::Capture capture;
  ASSERT_TRUE(open_review_window(f.shell, "text").has_value());
  EXPECT_EQ(f.shell.ops_of("review"), (std::vector<Op>{{"review", "create"}, {"review", "show"}}));
  // Unlike the popover, a review window with no monitor is shown unplaced and logs nothing, not
  // even a warning.
  EXPECT_TRUE(capture.records().empty());
}

TEST(Review, ClosedWithItsFrameIsMadeAgainCentred) {
  UiFixture f;
  f.shell.set_primary_monitor(Monitor{0, 0, 1920, 1080, 1.5});
  ASSERT_TRUE(open_review_window(f.shell, "one").has_value());
  // No close handler is attached to the review window.
  ASSERT_TRUE(f.shell.window("review")->handlers.empty()) << "no close handler is attached";
  // The fake's user_close is expected to return false here.
  EXPECT_FALSE(f.shell.user_close("review"));
  f.shell.clear_records();
  // The next open goes through create and full placement again, so the review window comes back
  // centred at 360, 180.
  ASSERT_TRUE(open_review_window(f.shell, "two").has_value());
  EXPECT_EQ(f.shell.ops_of("review"), (std::vector<Op>{{"review", "create"},
                                                       {"review", "set_position 360 180"},
                                                       {"review", "set_size 560 360"},
                                                       {"review", "show"}}));
}

}  // namespace
}  // namespace murmo::commands
