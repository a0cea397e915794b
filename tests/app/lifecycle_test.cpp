/*
 * Tests the app's lifecycle handlers against a FakeShell that records each window action as a
 * (label, action) pair in ops(). attach_main_window_handler makes a user close of the "main"
 * window hide it instead. on_run_event destroys every webview window when the run loop asks to
 * exit. on_second_instance brings "main" forward with unminimize, show and set_focus, in that
 * order. shell.fail(WindowActions) makes every window action fail, and the tests check that each
 * step is still attempted.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace murmo::app {
namespace {

using testing::FakeShell;
using Op = FakeShell::Op;

// The window starts hidden unless the caller passes true. Tests that need an on-screen "main"
// window ask for it.
platform::WindowConfig window(const std::string& label, bool visible = false) {
  platform::WindowConfig config;
  config.label = label;
  config.visible = visible;
  return config;
}

TEST(MainWindowClose, HidesInsteadOfClosing) {
  FakeShell shell;
  shell.add_window(window("main", true));
  attach_main_window_handler(shell);

  // user_close returns true when the close was prevented and the window survived. The "review"
  // case below returns false and the window is gone.
  EXPECT_TRUE(shell.user_close("main"));
  ASSERT_TRUE(shell.window("main").has_value());
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_EQ(shell.ops(), (std::vector<Op>{{"main", "hide"}}));
}

TEST(MainWindowClose, CloseStillPreventedWhenHideFails) {
  FakeShell shell;
  shell.add_window(window("main", true));
  attach_main_window_handler(shell);
  // From here on every window action fails. The handler still prevents the close, so "main"
  // survives even though it could not be hidden.
  shell.fail(FakeShell::Call::WindowActions, true);

  EXPECT_TRUE(shell.user_close("main"));
  EXPECT_TRUE(shell.window("main").has_value());
}

TEST(MainWindowClose, OtherEventsAndOtherWindowsAreLeftAlone) {
  FakeShell shell;
  shell.add_window(window("main", true));
  shell.add_window(window("review", true));
  attach_main_window_handler(shell);

  auto main = shell.get_window("main");
  platform::WindowEvent focused;
  focused.kind = platform::WindowEvent::Kind::Focused;
  // Calls the handler directly with a Focused event. It acts only on close requests, so this event
  // is not prevented.
  on_main_window_event(*main, focused);
  EXPECT_FALSE(focused.close_prevented());

  // The review window has no close handler: closing it destroys it.
  EXPECT_FALSE(shell.user_close("review"));
  EXPECT_FALSE(shell.window("review").has_value());
  EXPECT_TRUE(shell.ops().empty());
}

TEST(MainWindowClose, NoMainWindowAttachesNothing) {
  FakeShell shell;
  shell.add_window(window("toast"));
  // Only "toast" exists, so no handler is attached and closing it goes through unprevented.
  attach_main_window_handler(shell);
  EXPECT_FALSE(shell.user_close("toast"));
  EXPECT_TRUE(shell.ops().empty());
}

TEST(RunEvent, ExitRequestDestroysEveryWebViewWindow) {
  FakeShell shell;
  for (const char* label : {"main", "review", "toast", "waveform"}) shell.add_window(window(label));

  // Windows are destroyed in the order they were added. exit_requests() stays empty because the
  // handler records no exit request of its own on the shell.
  on_run_event(shell, {platform::RunEvent::Kind::ExitRequested, 0});

  EXPECT_EQ(
      shell.ops(),
      (std::vector<Op>{{"main", "destroy"}, {"review", "destroy"}, {"toast", "destroy"}, {"waveform", "destroy"}}));
  EXPECT_TRUE(shell.webview_windows().empty());
  EXPECT_TRUE(shell.exit_requests().empty());
}

TEST(RunEvent, FailedDestroysDoNotStopTheOthers) {
  FakeShell shell;
  shell.add_window(window("main"));
  shell.add_window(window("review"));
  shell.fail(FakeShell::Call::WindowActions, true);
  // Both destroys fail. The ops still list "review" after "main", so one failure does not end the
  // loop.
  on_run_event(shell, {platform::RunEvent::Kind::ExitRequested, 0});
  EXPECT_EQ(shell.ops(), (std::vector<Op>{{"main", "destroy"}, {"review", "destroy"}}));
}

TEST(RunEvent, OtherRunEventsDoNothing) {
  // Ready and Exit touch no window. Only ExitRequested destroys anything.
  for (auto kind : {platform::RunEvent::Kind::Ready, platform::RunEvent::Kind::Exit}) {
    FakeShell shell;
    shell.add_window(window("main"));
    on_run_event(shell, {kind, 0});
    EXPECT_TRUE(shell.ops().empty());
  }
}

TEST(SecondInstance, BringsTheMainWindowForwardInOrder) {
  struct Case {
    const char* name;
    bool visible;
    bool minimized;
    std::vector<std::string> args;
  };
  // Hidden, minimised, extra arguments or a non-scheme URL all give the same three ops. No case
  // emits an event, so the arguments passed in do not change what happens to the window.
  const Case cases[] = {
      {"hidden", false, false, {"murmo"}},
      {"minimised", true, true, {"murmo", "murmo://auth/callback?code=abc"}},
      {"two arguments", false, false, {"murmo", "a", "b"}},
      {"not a murmo URL", false, true, {"murmo", "https://example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.add_window(window("main", c.visible));
    shell.set_minimized("main", c.minimized);

    on_second_instance(shell, c.args, "/home/user");

    EXPECT_EQ(shell.ops(), (std::vector<Op>{{"main", "unminimize"}, {"main", "show"}, {"main", "set_focus"}}));
    auto main = shell.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_TRUE(shell.emits().empty());
  }
}

TEST(SecondInstance, EachStepIsTriedWhenTheOthersFail) {
  FakeShell shell;
  shell.add_window(window("main"));
  shell.fail(FakeShell::Call::WindowActions, true);
  // Every action fails, yet all three are recorded in order: a failed unminimize does not skip
  // show or set_focus.
  on_second_instance(shell, {"murmo"}, "/");
  EXPECT_EQ(shell.ops(), (std::vector<Op>{{"main", "unminimize"}, {"main", "show"}, {"main", "set_focus"}}));
}

TEST(SecondInstance, WithoutMainWindowNothingHappens) {
  FakeShell shell;
  shell.add_window(window("review"));
  // Only "review" exists. Without a "main" window nothing is looked up or changed.
  on_second_instance(shell, {"murmo"}, "/");
  EXPECT_TRUE(shell.ops().empty());
}

}  // namespace
}  // namespace murmo::app
