/*
 * Tests the tray handlers against a fake shell and a fake tray host. They check what a tray icon
 * event does to the main window, what each menu id does, and how a recorder state appears as the
 * tray's image and tooltip. Recorder menu items reach the recorder through a RecorderLookup, which
 * may be null, return nothing, or hold a closed channel; each of these is ignored. The last test
 * scans the compiled tray images pixel by pixel for the allowed colours.
 */
#include "commands/tray_handlers.h"

#include <gtest/gtest.h>

#include "base/build_config.h"
#include "commands/tray_images.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"

namespace murmo::commands {
namespace {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;
using recorder::RecorderEvent;
using recorder::RecorderState;
using testing::FakeShell;
using Op = FakeShell::Op;

// Every test gets a hidden main window and a fake tray host registered with the shell, but no tray
// until add_tray is called.
struct Fixture {
  FakeShell shell;
  std::shared_ptr<testing::FakeTrayHost> host = std::make_shared<testing::FakeTrayHost>();
  Fixture() {
    platform::WindowConfig main;
    main.label = "main";
    main.visible = false;
    shell.add_window(main);
    shell.set_tray_host(host);
  }
  // Builds the tray with the fixed id, the idle image and handlers that do nothing, so the tests
  // drive the handlers directly. The spec sets no tooltip.
  std::shared_ptr<testing::FakeTray> add_tray() {
    platform::TrayIconSpec spec;
    spec.id = std::string(kTrayId);
    spec.image = tray_images::idle();
    EXPECT_TRUE(host->build(
                        spec, [](const platform::MenuEvent&) {}, [](const TrayIconEvent&) {})
                    .has_value());
    return host->tray(kTrayId);
  }
};

TEST(TrayClick, OnlyAReleasedLeftClickActs) {
  using K = TrayIconEvent::Kind;
  struct Case {
    const char* name;
    K kind;
    MouseButton button;
    MouseButtonState state;
    bool acts;
  } cases[] = {
      {"left release", K::Click, MouseButton::Left, MouseButtonState::Up, true},
      {"left press", K::Click, MouseButton::Left, MouseButtonState::Down, false},
      {"right release", K::Click, MouseButton::Right, MouseButtonState::Up, false},
      {"middle release", K::Click, MouseButton::Middle, MouseButtonState::Up, false},
      {"double click", K::DoubleClick, MouseButton::Left, MouseButtonState::Up, false},
      {"enter", K::Enter, MouseButton::Left, MouseButtonState::Up, false},
      {"move", K::Move, MouseButton::Left, MouseButtonState::Up, false},
      {"leave", K::Leave, MouseButton::Left, MouseButtonState::Up, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The event carries the tray's id and a fixed position; only kind, button and state vary
    // between cases.
    handle_tray_click(f.shell, TrayIconEvent{c.kind, "murmo-tray", c.button, c.state, 10, 10});
    if (c.acts) {
      // Acting means showing, unminimising and focusing main, in that order, then emitting
      // tray-clicked with a null payload.
      EXPECT_EQ(f.shell.ops_of("main"),
                (std::vector<Op>{{"main", "show"}, {"main", "unminimize"}, {"main", "set_focus"}}));
      ASSERT_EQ(f.shell.emits_of("tray-clicked").size(), 1u);
      EXPECT_EQ(f.shell.emits_of("tray-clicked")[0].payload, "null");
      EXPECT_TRUE(f.shell.window("main")->visible);
    } else {
      EXPECT_TRUE(f.shell.ops().empty());
      EXPECT_TRUE(f.shell.emits().empty());
    }
  }
}

TEST(TrayClick, RestoresAMinimisedWindowAndEmitsWithoutOne) {
  Fixture f;
  f.shell.set_minimized("main", true);
  // The default event must count as an acting click, since the window comes back from minimised.
  handle_tray_click(f.shell, TrayIconEvent{});
  EXPECT_FALSE(f.shell.window("main")->minimized);

  FakeShell bare;  // no main window: still emits; failing window ops are ignored too
  handle_tray_click(bare, TrayIconEvent{});
  // The tray-clicked emit does not depend on the window operations: it still goes out with no main
  // window, and when every window action fails.
  EXPECT_EQ(bare.emits_of("tray-clicked").size(), 1u);
  Fixture failing;
  failing.shell.fail(FakeShell::Call::WindowActions, true);
  handle_tray_click(failing.shell, TrayIconEvent{});
  EXPECT_EQ(failing.shell.emits_of("tray-clicked").size(), 1u);
}

TEST(TrayMenu, EachItemDoesItsOneThing) {
  struct Case {
    const char* id;
    std::vector<int> exits;
    std::vector<Op> main_ops;
    std::vector<std::string> urls;
    std::optional<RecorderEvent> sent;
  } cases[] = {
      {"quit", {0}, {}, {}, std::nullopt},
      {"pause", {}, {}, {}, RecorderEvent::Pause{}},
      {"resume", {}, {}, {}, RecorderEvent::Resume{}},
      {"settings", {}, {{"main", "show"}, {"main", "set_focus"}}, {}, std::nullopt},
      {"dashboard", {}, {}, {std::string(base::build::kServiceOrigin) + "/dashboard"}, std::nullopt},
      {"Quit", {}, {}, {}, std::nullopt},
      {"", {}, {}, {}, std::nullopt},
      {"quit ", {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Fixture f;
    // Each case gets a fresh channel, and the lookup hands out a copy of the sender, so pause and
    // resume can be read back from rx.
    auto [tx, rx] = base::channel<RecorderEvent>();
    RecorderLookup lookup = [tx = tx](platform::Shell&) { return std::optional<RecorderSender>(tx); };
    // Ids are matched exactly, so `Quit`, the empty id and `quit ` with a trailing space do
    // nothing. quit asks to exit with code 0, and dashboard opens the service origin plus
    // /dashboard.
    handle_tray_menu_event(f.shell, platform::MenuEvent{c.id}, lookup);
    EXPECT_EQ(f.shell.exit_requests(), c.exits);
    EXPECT_EQ(f.shell.ops_of("main"), c.main_ops);
    EXPECT_EQ(f.shell.opened_urls(), c.urls);
    // No menu item emits an event to the pages.
    EXPECT_TRUE(f.shell.emits().empty());
    auto got = rx.try_recv();
    // try_recv shows whether anything was sent; only pause and resume send, each its own recorder
    // event.
    EXPECT_EQ(got.has_value(), c.sent.has_value());
    if (got && c.sent) {
      EXPECT_EQ(*got, *c.sent);
    }
  }
}

TEST(TrayMenu, SettingsLeavesAMinimisedWindowMinimised) {
  Fixture f;
  f.shell.set_minimized("main", true);
  // Unlike a tray click, settings shows and focuses main without unminimising it, so the window
  // stays minimised though visible. A null lookup is fine because no recorder is needed.
  handle_tray_menu_event(f.shell, platform::MenuEvent{"settings"}, nullptr);
  EXPECT_TRUE(f.shell.window("main")->minimized);
  EXPECT_TRUE(f.shell.window("main")->visible);
}

TEST(TrayMenu, RecorderItemsWithoutStateOrWithAClosedChannelAreIgnored) {
  Fixture f;
  // There are three ways to have no recorder: a null lookup, a lookup that returns an empty
  // optional, and a sender whose receiver was dropped in the inner block.
  handle_tray_menu_event(f.shell, platform::MenuEvent{"pause"}, nullptr);
  handle_tray_menu_event(f.shell, platform::MenuEvent{"pause"},
                         [](platform::Shell&) { return std::optional<RecorderSender>(); });
  auto [tx, rx] = base::channel<RecorderEvent>();
  { auto dropped = std::move(rx); }
  handle_tray_menu_event(f.shell, platform::MenuEvent{"resume"},
                         [tx = tx](platform::Shell&) { return std::optional<RecorderSender>(tx); });
  // None of them may touch a window or ask to exit.
  EXPECT_TRUE(f.shell.ops().empty());
  EXPECT_TRUE(f.shell.exit_requests().empty());
}

TEST(TrayState, ImageAndTooltipFollowTheState) {
  struct Case {
    RecorderState state;
    const char* tooltip;
    // Points at the accessor for the image this state must show.
    const platform::TrayImage& (*png)();
  } cases[] = {
      {RecorderState::Idle, "Murmo \xE2\x80\x94 idle", &tray_images::idle},
      {RecorderState::Armed, "Murmo \xE2\x80\x94 recording", &tray_images::recording},
      {RecorderState::Recording, "Murmo \xE2\x80\x94 recording", &tray_images::recording},
      {RecorderState::Encoding, "Murmo \xE2\x80\x94 encoding", &tray_images::working},
      {RecorderState::Uploading, "Murmo \xE2\x80\x94 transcribing", &tray_images::working},
      {RecorderState::Injecting, "Murmo \xE2\x80\x94 typing", &tray_images::working},
      {RecorderState::Paused, "Murmo \xE2\x80\x94 paused", &tray_images::idle},
  };
  // Armed shares the recording image and tooltip. Encoding, uploading and injecting share the
  // working image but each has its own tooltip, and paused shows the idle image.
  Fixture f;
  auto tray = f.add_tray();
  // The tray was built without a tooltip, so none is set until a state is shown.
  EXPECT_FALSE(tray->tooltip().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(recorder::recorder_state_name(c.state)));
    // tray_tooltip gives the text alone; show_state_in_tray must then put that same text and the
    // state's image on the tray.
    EXPECT_EQ(tray_tooltip(c.state), c.tooltip);
    show_state_in_tray(f.shell, c.state);
    EXPECT_EQ(tray->tooltip(), c.tooltip);
    EXPECT_EQ(tray->image(), c.png());
  }
}

TEST(TrayState, MissingTrayOrRefusedImage) {
  Fixture f;
  // With no tray built, or no tray host at all, showing a state must simply do nothing.
  show_state_in_tray(f.shell, RecorderState::Recording);  // no tray yet: nothing to do
  FakeShell no_host;
  show_state_in_tray(no_host, RecorderState::Recording);

  auto tray = f.add_tray();
  // The host now refuses images, so the tooltip still changes but the image is left as it was.
  f.host->fail_images(true);
  show_state_in_tray(f.shell, RecorderState::Recording);
  EXPECT_EQ(tray->image_changes(), 0);  // the old image stays
  EXPECT_EQ(tray->tooltip(), "Murmo \xE2\x80\x94 recording");

  // Once the tray is removed, showing idle cannot reach it, and the tooltip keeps the recording
  // text.
  f.host->remove_tray(kTrayId);
  show_state_in_tray(f.shell, RecorderState::Idle);
  EXPECT_EQ(tray->tooltip(), "Murmo \xE2\x80\x94 recording");
}

TEST(TrayImages, MarkColoursAndTheRecordingDot) {
  struct Case {
    const char* name;
    const platform::TrayImage& (*png)();
    std::uint8_t r, g, b;
    bool dot;
  } cases[] = {
      {"idle", &tray_images::idle, 241, 237, 231, false},
      {"working", &tray_images::working, 13, 167, 159, false},
      {"recording", &tray_images::recording, 13, 167, 159, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::TrayImage* image = &c.png();
    ASSERT_EQ(image->width, 32u);
    ASSERT_EQ(image->height, 32u);
    int mark = 0, dot = 0;
    for (std::size_t y = 0; y < 32; ++y) {
      for (std::size_t x = 0; x < 32; ++x) {
        // Pixels are RGBA, four bytes each, in rows of 32 from the top, so pixel (x, y) starts at
        // byte (y * 32 + x) * 4; for x = 3 and y = 2 that is byte 268.
        const std::uint8_t* p = &image->rgba[(y * 32 + x) * 4];
        // Fully transparent pixels are allowed anywhere.
        if (p[3] == 0) continue;
        // Mark pixels must have exactly the case's colour, with one of the two alpha values.
        if (p[0] == c.r && p[1] == c.g && p[2] == c.b && (p[3] == 128 || p[3] == 64)) {
          ++mark;
        } else if (c.dot && x >= 22 && y <= 10) {
          if (p[0] == 228 && p[1] == 87 && p[2] == 46 && p[3] == 255) ++dot;
        } else {
          ADD_FAILURE() << "stray pixel at " << x << "," << y;
        }
      }
    }
    // Requiring more than 150 mark pixels rules out an image that is nearly empty.
    EXPECT_GT(mark, 150);
    if (c.dot) {
      EXPECT_GE(dot, 20);  // about 7 pixels across
    }
  }
}

}  // namespace
}  // namespace murmo::commands
