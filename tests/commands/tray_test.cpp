/*
 * Tests build_tray with a fake shell and a fake tray host. The tests check the spec it hands the
 * host, whether the main window is shown when there is no notification area, that its click and
 * menu handlers reach the shell and the recorder, and the errors it returns. no_recorder supplies
 * a null lookup for the tests that never touch the recorder.
 */
#include "commands/tray.h"

#include <gtest/gtest.h>

#include "commands/tray_images.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"

namespace murmo::commands {
namespace {

using testing::FakeShell;
using testing::FakeTrayHost;

commands::RecorderLookup no_recorder() {
  return nullptr;
}

TEST(TrayBuild, IdMenuImageAndAttributes) {
  FakeShell shell;
  auto host = std::make_shared<FakeTrayHost>();
  shell.set_tray_host(host);
  // build_tray registers the tray under the id murmo-tray, which the host is then asked for.
  ASSERT_TRUE(build_tray(shell, no_recorder()).has_value());
  auto tray = host->tray("murmo-tray");
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->spec.icon_is_template);
  EXPECT_TRUE(tray->spec.show_menu_on_left_click);
  // Not empty until the first recording: the first idle may come before the tray.
  EXPECT_EQ(tray->spec.tooltip, "Murmo \u2014 idle");
  EXPECT_FALSE(tray->spec.title.has_value());
  EXPECT_EQ(tray->spec.image, commands::tray_images::idle());

  struct Expected {
    const char* id;  // null: a separator
    const char* text;
  } expected[] = {{"dashboard", "Dashboard"}, {"settings", "Settings"}, {nullptr, nullptr}, {"pause", "Pause"},
                  {"resume", "Resume"},       {nullptr, nullptr},       {"quit", "Quit"}};
  const auto& entries = tray->spec.menu.entries;
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    // A separator is any entry that does not hold a TrayMenuItem, so get_if returns null for it.
    const auto* item = std::get_if<platform::TrayMenuItem>(&entries[i]);
    if (expected[i].id == nullptr) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, expected[i].id);
    EXPECT_EQ(item->text, expected[i].text);
    EXPECT_TRUE(item->enabled);
    EXPECT_FALSE(item->accelerator.has_value());
  }
}

TEST(TrayBuild, WithoutANotificationAreaTheMainWindowIsShownAtStart) {
  // build_tray succeeds with or without a notification area; main is then made visible only when
  // the host reports none.
  for (bool area : {true, false}) {
    SCOPED_TRACE(area ? "a notification area" : "none");
    FakeShell shell;
    platform::WindowConfig main;
    main.label = "main";
    main.visible = false;
    shell.add_window(main);
    auto host = std::make_shared<FakeTrayHost>();
    host->set_notification_area(area);
    shell.set_tray_host(host);
    ASSERT_TRUE(build_tray(shell, no_recorder()).has_value());
    show_main_window_without_tray(shell);
    // Signed in or not, the user must have something to click.
    EXPECT_EQ(shell.window("main")->visible, !area);
  }
}

TEST(TrayBuild, HandlersReachTheShell) {
  FakeShell shell;
  platform::WindowConfig main;
  main.label = "main";
  main.visible = false;
  shell.add_window(main);
  auto host = std::make_shared<FakeTrayHost>();
  shell.set_tray_host(host);
  auto [tx, rx] = base::channel<recorder::RecorderEvent>();
  // The lookup hands the handlers a copy of the sender, so a Pause chosen in the menu can be read
  // back from rx.
  ASSERT_TRUE(build_tray(shell, [tx = tx](platform::Shell&) {
                return std::optional<commands::RecorderSender>(tx);
              }).has_value());
  auto tray = host->tray("murmo-tray");
  // The fake tray calls the handlers that build_tray installed, so these steps go through the same
  // code as real clicks and menu choices.
  tray->click(platform::TrayIconEvent{});
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(shell.emits_of("tray-clicked").size(), 1u);
  tray->choose("pause");
  EXPECT_EQ(rx.try_recv().value(), recorder::RecorderEvent(recorder::RecorderEvent::Pause{}));
  tray->choose("quit");
  EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
}

TEST(TrayBuild, FailuresAreReturnedAndLeaveNoTray) {
  struct Case {
    const char* name;
    bool host;
    bool fail_build;
    bool prebuilt;
    const char* error_start;
  } cases[] = {
      {"no notification area", false, false, false, "build tray: no notification area"},
      {"host refuses", true, true, false, "build tray: fake tray build failure"},
      {"built twice", true, false, true, "build tray: a tray with id `murmo-tray` exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    auto host = std::make_shared<FakeTrayHost>();
    // In the first case no host is set at all.
    if (c.host) shell.set_tray_host(host);
    if (c.prebuilt) {
      ASSERT_TRUE(build_tray(shell, no_recorder()).has_value());
    }
    // fail_build is set after any prebuild, so in the third case the first build succeeds and the
    // second fails because the id is already taken.
    host->fail_build(c.fail_build);
    auto r = build_tray(shell, no_recorder());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().chain().starts_with(c.error_start)) << r.error().chain();
    // A failed build leaves no tray behind; only the prebuilt tray is counted.
    EXPECT_EQ(host->builds(), c.prebuilt ? 1 : 0);
  }
}

}  // namespace
}  // namespace murmo::commands
