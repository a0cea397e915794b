// `make run` on a desktop (scripts/run with a display): what a run keeps
// lasts, a second run hands over to the first, and a real service's stored
// token is left alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/token_store.h"
#include "base/files.h"
#include "platform/linux/secret_vault.h"
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/test_paths.h"

namespace murmo {
namespace {

using testing::ChildProcess;

bool has(const std::string& line, const char* needle) {
  return line.find(needle) != std::string::npos;
}

TEST(RunScriptDesktop, ARunKeepsItsStateASecondHandsOverAndTheRealTokenStays) {
  REQUIRE_DESKTOP();
  const auto dir = testing::fresh_test_dir("make-run");
  auto env = testing::private_xdg_home(dir / "home");
  const auto state = dir / "state";
  env["MURMO_RUN_STATE"] = state.string();
  env["BUILD"] = (std::filesystem::path(MURMO_TEST_BIN_DIR) / "..").lexically_normal().string();
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  env["XDG_CURRENT_DESKTOP"] = std::nullopt;
  env["MURMO_CREDENTIAL_SERVICE"] = std::nullopt;
  env["ASAN_OPTIONS"] = "detect_leaks=0";

  // The token of a real service, under the program's usual credential.
  auth::CredentialTokenStore real(std::make_shared<platform::SecretServiceVault>());
  ASSERT_TRUE(real.save("real-service-token").has_value());
  auth::CredentialTokenStore local(std::make_shared<platform::SecretServiceVault>(), "murmo-local");
  ASSERT_TRUE(local.save("stale-local-token").has_value());

  const std::string script = testing::source_path("scripts/run");
  auto first = std::make_unique<ChildProcess>(std::vector<std::string>{script}, env);
  // Its local service does not know the stale token: only the run's own credential goes.
  ASSERT_TRUE(first->wait_for_line([](const std::string& l) { return has(l, "stored token rejected"); }))
      << "the first run did not start";
  ASSERT_TRUE(first->wait_for_line([](const std::string& l) { return has(l, "page loaded"); }));
  EXPECT_EQ(local.load().value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(real.load().value_or(std::nullopt), "real-service-token");

  auto second = testing::run_to_end({script}, env);
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_TRUE(has(second.output, "handing over")) << second.output;
  EXPECT_FALSE(has(second.output, "local service at")) << second.output;
  EXPECT_TRUE(first->wait_for_line([](const std::string& l) { return has(l, "second instance"); }));

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
  first.reset();
  // What the run keeps is still there after it.
  auto settings = base::files::read_file(state / "config" / "murmo" / "settings.json");
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(has(*settings, "\"api_base_url\": \"http://127.0.0.1:")) << *settings;
  EXPECT_TRUE(std::filesystem::exists(state / "service-state.json"));
  EXPECT_EQ(real.load().value_or(std::nullopt), "real-service-token");
  ASSERT_TRUE(real.delete_token().has_value());
}

// A local run is not the user's program: what it writes stays in its state
// folder. Its link handler entry in the user's data folder would send every
// murmo:// link of the session to the checkout's build.
TEST(RunScriptDesktop, ARunWritesNothingOutsideItsStateFolder) {
  REQUIRE_DESKTOP();
  const auto dir = testing::fresh_test_dir("make-run-home");
  const auto home = dir / "home", state = dir / "state";
  std::filesystem::create_directories(home);
  testing::ChildProcess::Env env;
  env["HOME"] = home.string();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env[name] = std::nullopt;
  env["MURMO_RUN_STATE"] = state.string();
  env["BUILD"] = (std::filesystem::path(MURMO_TEST_BIN_DIR) / "..").lexically_normal().string();
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  env["XDG_CURRENT_DESKTOP"] = std::nullopt;
  env["MURMO_CREDENTIAL_SERVICE"] = std::nullopt;
  env["ASAN_OPTIONS"] = "detect_leaks=0";

  auto run = std::make_unique<ChildProcess>(std::vector<std::string>{testing::source_path("scripts/run")}, env);
  // The setup step has registered the link handler and swept the segment folder by then.
  ASSERT_TRUE(run->wait_for_line([](const std::string& l) { return has(l, "injector: direct"); }))
      << "the run did not start";
  ASSERT_TRUE(run->wait_for_line([](const std::string& l) { return has(l, "page loaded"); }));
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0);
  run.reset();

  std::string outside;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    outside += " " + entry.path().lexically_relative(home).string();
  EXPECT_EQ(outside, "") << "written into the home folder";
  EXPECT_TRUE(std::filesystem::exists(state / "data" / "applications" / "app.murmo.desktop.desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(state / "data" / "app.murmo.desktop" / "tmp"));
}

}  // namespace
}  // namespace murmo
