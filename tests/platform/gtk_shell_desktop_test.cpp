// The real shell under Xvfb: a test page drives the bridge from inside WebKit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/x_desktop.h"
#include "support/xwd_image.h"

namespace murmo::platform {
namespace {

using testing::ChildProcess;

// "RESULT <label> <json>" lines of the shell host, by label.
std::map<std::string, nlohmann::json> wait_for_results(ChildProcess& host, std::size_t count) {
  std::map<std::string, nlohmann::json> results;
  while (results.size() < count) {
    auto line = host.wait_for_line([](const std::string& l) { return l.starts_with("RESULT "); });
    if (!line) break;
    auto rest = line->substr(7);
    auto space = rest.find(' ');
    results[rest.substr(0, space)] = nlohmann::json::parse(rest.substr(space + 1));
  }
  return results;
}

int count_children_named(pid_t parent, const std::string& prefix) {
  int n = 0;
  for (const auto& p : testing::all_processes())
    if (p.ppid == parent && p.comm.starts_with(prefix)) ++n;
  return n;
}

// The shell host's lines come in whatever order its windows get to them.
TEST(ChildProcessLines, ALineAnotherWaitPassedOverIsStillFound) {
  ChildProcess child({"sh", "-c", "printf 'RESULT second {}\\nWINDOW second destroyed\\nRESULT host {}\\n'"});
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(wait_for_results(child, 2).count("host"));
  // What the bridge test used to wait with: it had passed the line.
  EXPECT_FALSE(child.wait_for_line([](const std::string& l) { return l == "WINDOW second destroyed"; }));
  auto destroyed = child.find_line([](const std::string& l) { return l == "WINDOW second destroyed"; });
  ASSERT_TRUE(destroyed.has_value());
  EXPECT_EQ(*destroyed, 1u);
  // Nothing of that kind after it.
  EXPECT_FALSE(child.find_line([](const std::string& l) { return l.starts_with("WINDOW"); }, *destroyed + 1));
  EXPECT_EQ(child.wait(), 0);
}

TEST(GtkShellDesktop, PageDrivesTheBridgeInEveryWindow) {
  REQUIRE_DESKTOP();
  auto data = testing::fresh_test_dir("shell-bridge");
  ChildProcess host({testing::test_bin("shell_host"), "--second"}, {{"XDG_DATA_HOME", data.string()}});
  ASSERT_GT(host.pid(), 0);
  auto results = wait_for_results(host, 2);
  ASSERT_EQ(results.size(), 2u) << "the pages did not report";

  nlohmann::json counting = nlohmann::json::array();
  for (int i = 1; i <= 100; ++i) counting.push_back(i);
  for (const char* label : {"host", "second"}) {
    SCOPED_TRACE(label);
    const auto& r = results[label];
    ASSERT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["label"], label);
    EXPECT_EQ(r["echo"], nlohmann::json::parse(R"({"text":"hi","n":3,"nested":{"a":[1,2]}})"));
    EXPECT_EQ(r["fail"], "deliberate failure");
    EXPECT_EQ(r["not_found"], "command no_such_command not found");
    EXPECT_EQ(r["bad_arg"], "invalid argument `text` of command `echo_text`: expected a string");
    EXPECT_EQ(r["event"], nlohmann::json::parse(R"({"n":42,"text":"from native"})"));
    EXPECT_EQ(r["channel"], counting);
    EXPECT_EQ(r["acl"], "Command shell:window|set_size not allowed by ACL");
    EXPECT_EQ(r["file_url"], "URL file:///etc/passwd is not allowed by the opener scope");
    EXPECT_TRUE(r["show"].is_null());
    EXPECT_EQ(r["fallback"], true);
    EXPECT_EQ(r["script_type"], "text/javascript");
  }
  // The second view is related to the first: both pages share one web process.
  EXPECT_EQ(count_children_named(host.pid(), "WebKitWebProces"), 1);
  // The second page closes its own window: asked first, then gone. That may
  // come before the host page's report, which the wait for the reports passed.
  auto asked = host.find_line([](const std::string& l) { return l == "WINDOW second close-requested"; });
  ASSERT_TRUE(asked.has_value());
  EXPECT_TRUE(host.find_line([](const std::string& l) { return l == "WINDOW second destroyed"; }, *asked + 1));

  // What the window shows: the page over the #0e0e0f background.
  auto shot = data / "host.xwd";
  auto xwd = testing::run_to_end({"xwd", "-silent", "-name", "murmo shell host", "-out", shot.string()});
  ASSERT_EQ(xwd.code, 0);
  auto image = testing::read_xwd(testing::read_file(shot));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 300);
  std::map<std::uint32_t, int> colours;
  for (auto p : image->pixels) ++colours[p];
  const int total = image->width * image->height;
  EXPECT_GT(colours[0x0e0e0f], total / 2) << "background colour missing";
  EXPECT_GT(colours[0x0da79f], 100 * 50) << "the page's box was not drawn";
  EXPECT_GT(colours.size(), 2u);

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

// Another X client destroys a window (xdotool windowclose: XDestroyWindow).
TEST(GtkShellDesktop, AWindowDestroyedFromOutsideLeavesTheShellAsAClose) {
  REQUIRE_DESKTOP();
  auto data = testing::fresh_test_dir("shell-outside");
  // Standard error too: GLib's complaints and the sanitizers' reports.
  ChildProcess host({"sh", "-c", "exec \"$0\" --aux 2>&1", testing::test_bin("shell_host")},
                    {{"XDG_DATA_HOME", data.string()}}, ChildProcess::Input::Pipe);
  ASSERT_GT(host.pid(), 0);
  ASSERT_EQ(wait_for_results(host, 2).size(), 2u) << "the pages did not report";
  auto order = [&](const std::string& what) -> std::string {
    if (!host.send(what)) return "host gone";
    const std::string done = "DONE " + what + " ";
    auto line = host.wait_for_line([&](const std::string& l) { return l.starts_with(done); });
    return line ? line->substr(done.size()) : "no answer";
  };
  auto close_from_outside = [](const std::string& title) {
    const auto id = testing::mapped_window(title);
    return !id.empty() && testing::run_to_end({"xdotool", "windowclose", id}).code == 0;
  };

  // A window the program made: gone, as after a close, and made again on demand.
  ASSERT_TRUE(close_from_outside("murmo shell host aux"));
  EXPECT_TRUE(host.find_line([](const std::string& l) { return l == "WINDOW aux destroyed"; }));
  EXPECT_EQ(order("emit"), "ok");
  EXPECT_EQ(order("show aux"), "no window aux");
  EXPECT_EQ(order("create aux"), "ok");
  EXPECT_EQ(wait_for_results(host, 1).count("aux"), 1u) << "the new window's page did not report";
  EXPECT_FALSE(testing::mapped_window("murmo shell host aux").empty());

  // A window of the configuration comes back, for whatever shows it next.
  ASSERT_TRUE(close_from_outside("murmo shell host"));
  EXPECT_TRUE(host.wait_for_line([](const std::string& l) {
    return l.find("window destroyed from outside the program label=\"host\"") != std::string::npos;
  }));
  EXPECT_EQ(wait_for_results(host, 1).count("host"), 1u) << "the page of the window made again did not report";
  EXPECT_EQ(order("show host"), "ok");
  EXPECT_FALSE(testing::mapped_window("murmo shell host").empty());
  EXPECT_EQ(order("emit"), "ok");

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
  // Nothing used the widgets that were gone.
  for (const auto& l : host.lines()) {
    EXPECT_EQ(l.find("CRITICAL"), std::string::npos) << l;
    EXPECT_EQ(l.find("invalid unclassed pointer"), std::string::npos) << l;
    EXPECT_EQ(l.find("AddressSanitizer"), std::string::npos) << l;
  }
}

TEST(GtkShellDesktop, PageStorageOutlivesTheProcess) {
  REQUIRE_DESKTOP();
  auto data = testing::fresh_test_dir("shell-storage");
  for (const char* expected : {"", "kept-host"}) {
    SCOPED_TRACE(expected);
    ChildProcess host({testing::test_bin("shell_host")}, {{"XDG_DATA_HOME", data.string()}});
    auto results = wait_for_results(host, 1);
    ASSERT_EQ(results.count("host"), 1u);
    const auto& before = results["host"]["storage_before"];
    if (*expected)
      EXPECT_EQ(before, expected);
    else
      EXPECT_TRUE(before.is_null());
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(data / "app.murmo.shellhost" / "webview"));
}

// The renderer switch the shell sets for itself stays out of what it opens.
TEST(GtkShellDesktop, OpenedProgramsDoNotInheritTheRendererSwitch) {
  REQUIRE_DESKTOP();
  auto dir = testing::fresh_test_dir("shell-opener");
  auto env = testing::private_xdg_home(dir / "home");
  const std::filesystem::path data = *env["XDG_DATA_HOME"], config = *env["XDG_CONFIG_HOME"];
  std::filesystem::create_directories(data / "applications");
  auto handler = dir / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" << (dir / "url.txt").string() << "\"\nenv > \""
                         << (dir / "env.tmp").string() << "\" && mv \"" << (dir / "env.tmp").string() << "\" \""
                         << (dir / "env.txt").string() << "\"\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(data / "applications" / "murmo-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=test browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=murmo-test-browser.desktop\n";

  env["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
  ChildProcess host({testing::test_bin("shell_host"), "--open", "https://example.test/page?q=1"}, env);
  auto results = wait_for_results(host, 1);
  ASSERT_EQ(results.count("host"), 1u);
  EXPECT_EQ(results["host"]["opened"], "resolved");
  // A hang guard while the opened program starts, not a timing check.
  for (int i = 0; i < 400 && !std::filesystem::exists(dir / "env.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto seen = testing::read_file(dir / "env.txt");
  ASSERT_NE(seen.find("XDG_DATA_HOME="), std::string::npos) << "the handler did not run";
  EXPECT_EQ(seen.find("WEBKIT_DISABLE_DMABUF_RENDERER="), std::string::npos);
  std::ifstream url_file(dir / "url.txt");
  std::string url;
  std::getline(url_file, url);
  EXPECT_EQ(url, "https://example.test/page?q=1");

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace murmo::platform
