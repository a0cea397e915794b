// The program's pages in the real shell under Xvfb (tests/support/bin/page_host):
// window sizes with and without a window manager.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace murmo::platform {
namespace {

using testing::ChildProcess;

#define REQUIRE_DESKTOP() \
  if (std::getenv("MURMO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the session of scripts/test-env"

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window's place and size as the X server has it.
std::optional<Geometry> x_geometry(const std::string& window_id) {
  auto info = testing::run_to_end(window_id == "-root" ? std::vector<std::string>{"xwininfo", "-root"} : std::vector<std::string>{"xwininfo", "-id", window_id});
  if (info.code != 0) return std::nullopt;
  auto field = [&](const char* name) -> int {
    std::smatch m;
    if (!std::regex_search(info.output, m, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) return -1;
    return std::stoi(m[1]);
  };
  return Geometry{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// Waits until a window of that exact title is mapped (xdotool waits for it).
std::string mapped_window(const std::string& title) {
  auto found = testing::run_to_end({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  if (found.code != 0) return {};
  return found.output.substr(0, found.output.find('\n'));
}

std::filesystem::path write_fixture(const std::filesystem::path& dir, const nlohmann::json& fixture) {
  auto path = dir / "fixture.json";
  std::ofstream(path) << fixture.dump();
  return path;
}

// A window manager for the test's display: openbox, ready once it runs the
// start-up command (it has taken over the screen by then).
class WindowManager {
 public:
  WindowManager() : wm_({"openbox", "--sm-disable", "--startup", "echo murmo-wm-ready"}) {}
  bool ready() {
    return wm_.pid() > 0 && wm_.wait_for_line([](const std::string& l) { return l == "murmo-wm-ready"; });
  }
  ~WindowManager() { wm_.signal(SIGTERM); wm_.wait(); }

 private:
  ChildProcess wm_;
};

TEST(PageWindowsDesktop, NonResizableWindowsKeepTheirInnerSize) {
  REQUIRE_DESKTOP();
  struct Case {
    const char* label;
    const char* title;
    int width, height;
  } windows[] = {{"main", "Murmo", 640, 720}, {"toast", "Murmo toast", 380, 96}};
  nlohmann::json fixture = {
      // The main window is shown by its page, as at a first start.
      {"replies",
       {{"get_account", {{"ok", nullptr}}},
        {"get_latest_toast",
         {{"ok",
           {{"id", 1},
            {"level", "info"},
            {"title", "Transcription ready"},
            {"body", "A body long enough to wrap onto a second line and then some more words after that one."},
            {"duration_ms", 600000}}}}}}},
      {"windows", {"toast"}},
      {"show", {"toast"}},
  };
  for (bool with_wm : {false, true}) {
    SCOPED_TRACE(with_wm ? "under openbox" : "without a window manager");
    auto dir = testing::fresh_test_dir(with_wm ? "page-sizes-wm" : "page-sizes");
    std::optional<WindowManager> wm;
    if (with_wm) {
      wm.emplace();
      ASSERT_TRUE(wm->ready()) << "openbox did not start";
    }
    ChildProcess host({testing::test_bin("page_host"), "--fixture", write_fixture(dir, fixture).string(), "--driver",
                       testing::source_path("tests/support/pages/size_probe.js")},
                      {{"XDG_DATA_HOME", (dir / "data").string()}});
    ASSERT_GT(host.pid(), 0);
    auto screen = x_geometry("-root");
    ASSERT_TRUE(screen.has_value());

    // Each page's own view of its window once laid out, in whichever order they come.
    std::map<std::string, nlohmann::json> reports;
    while (reports.size() < std::size(windows)) {
      auto line = host.wait_for_line([](const std::string& l) { return l.starts_with("REPORT "); });
      if (!line) break;
      auto rest = line->substr(7);
      reports[rest.substr(0, rest.find(' '))] = nlohmann::json::parse(rest.substr(rest.find(' ') + 1));
    }
    for (const Case& w : windows) {
      SCOPED_TRACE(w.label);
      ASSERT_EQ(reports.count(w.label), 1u) << "the page did not report";
      const auto& report = reports[w.label];
      EXPECT_EQ(report.value("width", 0), w.width) << report;
      EXPECT_EQ(report.value("height", 0), w.height) << report;

      const auto id = mapped_window(w.title);
      ASSERT_FALSE(id.empty()) << "not mapped";
      auto g = x_geometry(id);
      ASSERT_TRUE(g.has_value());
      EXPECT_EQ(g->width, w.width);
      EXPECT_EQ(g->height, w.height);
      EXPECT_GE(g->y, 0);
      EXPECT_LE(g->y + g->height, screen->height) << "the bottom edge is off the screen";
    }
    // Nothing resized the pages after they reported.
    for (const auto& l : host.lines()) EXPECT_EQ(l.find("\"why\":\"resize\""), std::string::npos) << l;
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
  }
}

}  // namespace
}  // namespace murmo::platform
