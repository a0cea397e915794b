// The tray over the real session bus: a StatusNotifierWatcher stand-in, the
// tray host program, and D-Bus calls as a panel would make them.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/tray_images.h"
#include "platform/linux/sni_tray.h"
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/sni_panel.h"
#include "support/sni_watcher.h"
#include "support/test_paths.h"

namespace murmo::platform {
namespace {

// The tray host program, driven through its standard input.
struct TrayHost : testing::ChildProcess {
  // Starts the tray_host program with a pipe on its standard input, so send can feed it commands.
  TrayHost() : ChildProcess({testing::test_bin("tray_host")}, {}, Input::Pipe) {}
  // The next line starting with "tray-host: ", without that prefix; "" at the end.
  std::string next() {
    auto line = wait_for_line([](const std::string& l) { return l.starts_with("tray-host: "); });
    // The prefix "tray-host: " is 11 characters, so "tray-host: ready" yields "ready". The result
    // is an empty string when wait_for_line finds no such line.
    return line ? line->substr(11) : "";
  }
};

class SniTrayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    // Every query below goes through the panel's bus connection, so that connection must exist.
    ASSERT_NE(panel_.bus(), nullptr);
  }

  GVariant* property(const std::string& name, const char* path, const char* iface, const char* prop) {
    return panel_.property(name, path, iface, prop);
  }
  std::string tooltip_title(const std::string& name) { return panel_.tooltip_title(name); }
  std::vector<std::pair<std::string, gint32>> menu(const std::string& name) { return panel_.menu(name); }
  void click_item(const std::string& name, gint32 id) { panel_.click_item(name, id); }
  void item_method(const std::string& name, const char* method) { panel_.item_method(name, method); }

  testing::SniPanel panel_;
};

TEST_F(SniTrayDesktopTest, PanelSeesStateClicksAndMenu) {
  testing::WatcherStandIn watcher;
  ASSERT_TRUE(watcher.owned());
  TrayHost host;
  ASSERT_GT(host.pid(), 0);
  ASSERT_EQ(host.next(), "ready");
  auto found = watcher.wait_for_item();
  ASSERT_TRUE(found.has_value());
  const std::string item = *found;

  // Built with the idle image and tooltip.
  EXPECT_EQ(tooltip_title(item), "Murmo \u2014 idle");
  // property returns a reference the caller owns, released with g_variant_unref once read.
  GVariant* status = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status");
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(g_variant_get_string(status, nullptr), "Active");
  g_variant_unref(status);

  // Each state names its tooltip and the image the item must show: paused shows the idle image and
  // armed shows the recording one.
  struct StateCase {
    const char* state;
    const char* tooltip;
    const platform::TrayImage& (*png)();
  } states[] = {
      {"recording", "Murmo \xE2\x80\x94 recording", &commands::tray_images::recording},
      {"uploading", "Murmo \xE2\x80\x94 transcribing", &commands::tray_images::working},
      {"paused", "Murmo \xE2\x80\x94 paused", &commands::tray_images::idle},
      {"armed", "Murmo \xE2\x80\x94 recording", &commands::tray_images::recording},
  };
  for (const StateCase& c : states) {
    SCOPED_TRACE(c.state);
    host.send(std::string("state ") + c.state);
    // Waiting for the host's acknowledgement makes the property reads below see the new state.
    ASSERT_EQ(host.next(), std::string("state ") + c.state + " done");
    EXPECT_EQ(tooltip_title(item), c.tooltip);

    GVariant* pixmaps = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // The (ii@ay) format gives width, height and a new reference to the byte array, which is
    // unreffed after the comparison.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    const TrayImage* rgba = &c.png();
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    // The converted pixmap must hold exactly as many bytes as the RGBA image it came from.
    ASSERT_EQ(n, rgba->rgba.size());
    // Each pixel moves alpha to the front: RGBA bytes (10, 20, 30, 255) must appear as (255, 10,
    // 20, 30).
    for (gsize i = 0; i < n; i += 4) {  // network-order ARGB
      ASSERT_EQ(argb[i], rgba->rgba[i + 3]) << i;
      ASSERT_EQ(argb[i + 1], rgba->rgba[i]) << i;
      ASSERT_EQ(argb[i + 2], rgba->rgba[i + 1]) << i;
      ASSERT_EQ(argb[i + 3], rgba->rgba[i + 2]) << i;
    }
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
  }

  // Left click: the main window comes forward and the pages hear of it.
  item_method(item, "Activate");
  EXPECT_EQ(host.next(), "window main show");
  EXPECT_EQ(host.next(), "window main unminimize");
  EXPECT_EQ(host.next(), "window main set_focus");
  EXPECT_EQ(host.next(), "emit tray-clicked null");

  auto items = menu(item);
  std::vector<std::string> labels;
  for (const auto& [text, _] : items) labels.push_back(text);
  // The "-" entries are the separators, listed in menu order.
  EXPECT_EQ(labels, (std::vector<std::string>{"Dashboard", "Settings", "-", "Pause", "Resume", "-", "Quit"}));

  // A right click and a middle click do nothing: the next line is the pause.
  item_method(item, "ContextMenu");
  item_method(item, "SecondaryActivate");
  // Had either click above logged a line, this expectation would read that line instead of the
  // pause.
  click_item(item, testing::id_of(items, "Pause"));
  EXPECT_EQ(host.next(), "recorder Pause");
  click_item(item, testing::id_of(items, "Resume"));
  EXPECT_EQ(host.next(), "recorder Resume");
  click_item(item, testing::id_of(items, "Dashboard"));
  // Only the start of the line is fixed; what follows "open " is not checked.
  EXPECT_EQ(host.next().rfind("open ", 0), 0u);

  // Quit while the tray shows a recording.
  host.send("state recording");
  ASSERT_EQ(host.next(), "state recording done");
  click_item(item, testing::id_of(items, "Quit"));
  EXPECT_EQ(host.next(), "exit 0");
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(SniTrayDesktopTest, WithoutAWatcherTheTrayIsBuiltAndWarnsOnce) {
  TrayHost host;
  ASSERT_GT(host.pid(), 0);
  ASSERT_EQ(host.next(), "ready");
  // With no watcher, the item is reached by its expected bus name, built from the host's pid and
  // the suffix -1.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(host.pid()) + "-1";
  // The item answers on the bus even though no panel knows of it.
  host.send("state idle");
  ASSERT_EQ(host.next(), "state idle done");
  EXPECT_EQ(tooltip_title(name), "Murmo \xE2\x80\x94 idle");
  auto items = menu(name);
  click_item(name, testing::id_of(items, "Quit"));
  EXPECT_EQ(host.next(), "exit 0");
  EXPECT_EQ(host.wait(), 0);
  int warnings = 0;
  // All of the host's lines are scanned after it exits, so a warning repeated at any point would
  // be counted.
  for (const std::string& line : host.lines()) {
    if (line.find("no StatusNotifierWatcher") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace murmo::platform
