// A second launch of the program hands its URL to the first and exits 0, on the
// session bus and, without one, through the lock and socket fallback.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace murmo::app {
namespace {

using testing::ChildProcess;
using testing::line_has;
using testing::read_file;

constexpr const char* kUrl = "murmo://auth/callback?code=abc";
constexpr const char* kDropped = "deep-link: no browser sign-in waiting for a code, dropping the callback";

std::string program() {
  return (std::filesystem::path(MURMO_TEST_BIN_DIR) / ".." / "murmo").lexically_normal();
}

// A home of the test's own, so the scheme registration lands there.
ChildProcess::Env private_home(const std::string& name) {
  auto env = testing::private_xdg_home(testing::fresh_test_dir("instance-" + name));
  env["XDG_CURRENT_DESKTOP"] = std::nullopt;
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  return env;
}

TEST(SingleInstanceDesktop, SchemeLaunchThroughXdgOpenReachesTheFirstInstance) {
  REQUIRE_DESKTOP();
  auto env = private_home("bus");
  ChildProcess first({program()}, env);
  ASSERT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, "page loaded"); }))
      << "the first instance did not start";

  // The setup step registered the scheme for this user.
  const std::filesystem::path data = *env["XDG_DATA_HOME"], config = *env["XDG_CONFIG_HOME"];
  const auto entry = read_file(data / "applications" / "app.murmo.desktop.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/murmo;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=" + program() + " %u"), std::string::npos) << entry;
  EXPECT_NE(read_file(config / "mimeapps.list").find("x-scheme-handler/murmo=app.murmo.desktop.desktop"),
            std::string::npos);

  // The browser's way in: xdg-open starts a second launch with the URL.
  auto opened = testing::run_to_end({"xdg-open", kUrl}, env);
  EXPECT_EQ(opened.code, 0) << opened.output;
  auto received = first.wait_for_line([](const std::string& l) { return line_has(l, "deep-link received"); });
  ASSERT_TRUE(received.has_value());
  EXPECT_NE(received->find("url=\"murmo://auth/callback\""), std::string::npos) << *received;
  // No browser sign-in of its own is waiting: the code is dropped.
  EXPECT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, kDropped); }));

  // Launched directly, the second's own exit code is 0; two arguments only bring
  // the window forward and announce nothing.
  auto second = testing::run_to_end({program(), "murmo://auth/callback?code=xyz", "extra"}, env);
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, "second instance"); }));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  for (const auto& line : first.lines()) EXPECT_EQ(line.find("code=xyz"), std::string::npos) << line;
  int received_count = 0;
  for (const auto& line : first.lines()) received_count += line_has(line, "deep-link received");
  EXPECT_EQ(received_count, 1);
}

TEST(SingleInstanceDesktop, WithoutASessionBusTheLockDecides) {
  REQUIRE_DESKTOP();
  auto env = private_home("nobus");
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  ChildProcess first({program()}, env);
  ASSERT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, "page loaded"); }));
  ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "app.murmo.desktop.sock"));

  auto second = testing::run_to_end({program(), kUrl}, env);
  EXPECT_EQ(second.code, 0) << second.output;
  auto received = first.wait_for_line([](const std::string& l) { return line_has(l, "deep-link received"); });
  ASSERT_TRUE(received.has_value());
  // No browser sign-in of its own is waiting: the code is dropped.
  EXPECT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, kDropped); }));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  // The lock is released with the process: a new launch is a first one again.
  ChildProcess again({program()}, env);
  EXPECT_TRUE(again.wait_for_line([](const std::string& l) { return line_has(l, "page loaded"); }));
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
}

// Names on Linux are bytes: a second launch whose argument or working folder
// is no UTF-8 still hands over and ends with 0, with the bus and without.
TEST(SingleInstanceDesktop, ArgumentsAndFoldersThatAreNoUtf8AreHandedOver) {
  REQUIRE_DESKTOP();
  for (bool bus : {true, false}) {
    SCOPED_TRACE(bus ? "session bus" : "lock and socket");
    const std::string name = bus ? "bytes-bus" : "bytes-nobus";
    auto env = private_home(name);
    if (!bus) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    ChildProcess first({program()}, env);
    ASSERT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, "page loaded"); }));
    const auto folder = testing::fresh_test_dir("cwd-" + name) / "caf\xe9";
    std::filesystem::create_directories(folder);
    auto second = testing::run_to_end({"sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", folder.string(), program(),
                                       "murmo://auth/callback?code=\xff"},
                                      env);
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_EQ(second.output.find("did not take the hand-over"), std::string::npos) << second.output;
    EXPECT_TRUE(first.wait_for_line([](const std::string& l) { return line_has(l, "second instance"); }));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
  }
}

}  // namespace
}  // namespace murmo::app
