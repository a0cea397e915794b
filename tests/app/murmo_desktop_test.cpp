// The real program in the test session: a private home whose settings point at
// a loopback service, the Secret Service holding (or not) a token, a panel
// stand-in for the tray, the chord pressed through the X server and the
// transcript typed into a real X client.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "auth/token_store.h"
#include "platform/linux/secret_vault.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/recorder_rig.h"
#include "support/sni_panel.h"
#include "support/sni_watcher.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/text_sink.h"
#include "support/x_desktop.h"

namespace murmo::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::line_has;
using testing::Reply;

constexpr const char* kIdle = "Murmo \xE2\x80\x94 idle";
constexpr const char* kRecording = "Murmo \xE2\x80\x94 recording";
constexpr const char* kTranscribing = "Murmo \xE2\x80\x94 transcribing";

std::string program() {
  return (std::filesystem::path(MURMO_TEST_BIN_DIR) / ".." / "murmo").lexically_normal();
}

std::string account_json() {
  auto fixtures = nlohmann::json::parse(testing::read_file(testing::source_path("ui/test/fixtures.json")));
  return fixtures.at("account").dump();
}

auth::CredentialTokenStore token_store() {
  return auth::CredentialTokenStore(std::make_shared<platform::SecretServiceVault>());
}

std::optional<std::string> stored_token() {
  auto token = token_store().load();
  return token ? *token : std::nullopt;
}

bool main_window_visible() {
  return !testing::command_output("xdotool search --onlyvisible --name '^Murmo$' 2>/dev/null").empty();
}

class MurmoDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(watcher_.owned());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    env_ = testing::private_xdg_home(testing::fresh_test_dir(std::string("murmo-") + info->name()));
    env_["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
    write_settings();
    ASSERT_TRUE(token_store().delete_token().has_value());
  }
  void TearDown() override {
    if (first_) {
      first_->signal(SIGTERM);
      first_->wait();
    }
    (void)token_store().delete_token();
  }

  void write_settings(const std::string& extra = "") {
    const std::filesystem::path dir = std::filesystem::path(*env_["XDG_CONFIG_HOME"]) / "murmo";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << R"({"api_base_url":")" << server_.url() << "\"" << extra << "}";
  }

  ChildProcess& launch() {
    first_.emplace(std::vector<std::string>{program()}, env_);
    return *first_;
  }
  std::optional<std::string> wait_line(const char* needle, std::chrono::seconds guard = 90s) {
    return first_->wait_for_line([needle](const std::string& l) { return line_has(l, needle); }, guard);
  }
  // The tray item's bus name once the program registered it.
  std::string tray_item() {
    auto item = watcher_.wait_for_item();
    EXPECT_TRUE(item.has_value()) << "the tray never registered";
    return item.value_or("");
  }

  testing::WatcherStandIn watcher_;
  testing::SniPanel panel_;
  testing::TestHttpServer server_;
  ChildProcess::Env env_;
  std::optional<ChildProcess> first_;
};

TEST_F(MurmoDesktop, WithoutATokenThePagesShowOnboardingAndNothingIsAsked) {
  launch();
  const std::string item = tray_item();
  // Signed out, the page shows the hidden main window for the sign-in.
  ASSERT_TRUE(eventually(main_window_visible)) << "the onboarding never showed";
  EXPECT_TRUE(server_.requests().empty());
  // The first idle output may reach the pump before the tray exists; the tray
  // starts with the idle tooltip all the same.
  EXPECT_EQ(panel_.tooltip_title(item), kIdle);
  for (const auto& line : first_->lines()) {
    EXPECT_FALSE(line_has(line, "hydrat")) << line;
    EXPECT_FALSE(line_has(line, "stored token")) << line;
  }
}

TEST_F(MurmoDesktop, AnAcceptedTokenRestoresTheAccountForThePage) {
  server_.script("/api/me", {Reply::json(200, account_json())});
  server_.script("/version.json", {Reply::json(200, R"({"version":"1.0.1"})")});
  ASSERT_TRUE(token_store().save("tok-accepted").has_value());
  launch();
  auto hydrated = wait_line("hydrated account from stored token");
  ASSERT_TRUE(hydrated.has_value());
  EXPECT_TRUE(line_has(*hydrated, "email=\"ada@example.com\"")) << *hydrated;
  EXPECT_EQ(server_.count("/api/me"), 1u);
  auto me = server_.requests().front();
  EXPECT_EQ(me.header("authorization"), "Bearer tok-accepted");
  // The home screen, which only an account from get_account shows, checks for updates.
  ASSERT_TRUE(server_.wait_for("/version.json", 1)) << "the page never reached the home screen";
  EXPECT_FALSE(main_window_visible()) << "signed in, the main window stays in the tray";
}

TEST_F(MurmoDesktop, ARejectedTokenIsGoneBeforeTheFirstWindow) {
  server_.script("/api/me", {Reply::json(401, R"({"message":"Unauthenticated."})")});
  ASSERT_TRUE(token_store().save("tok-rejected").has_value());
  launch();
  ASSERT_TRUE(wait_line("stored token rejected by /me, clearing").has_value());
  // Setup runs after the windows exist; by then the token is gone.
  ASSERT_TRUE(wait_line("injector: direct").has_value());
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(eventually(main_window_visible)) << "signed out, the onboarding shows";
}

TEST_F(MurmoDesktop, AServiceThatNeverAnswersDelaysTheWindowAtMostTheBound) {
  // Measured against a start without a token in the same session, so that the
  // sanitizer build's own start-up cost is not counted.
  auto until_setup = [&] {
    const auto started = std::chrono::steady_clock::now();
    launch();
    EXPECT_TRUE(wait_line("injector: direct").has_value());
    const auto took = std::chrono::steady_clock::now() - started;
    first_->signal(SIGTERM);
    EXPECT_EQ(first_->wait(), 0);
    return took;
  };
  const auto plain = until_setup();

  base::CancellationToken never;
  server_.script("/api/me", {Reply::json(200, account_json()).held(never)});
  ASSERT_TRUE(token_store().save("tok-kept").has_value());
  const auto waiting = until_setup();
  auto failed = std::find_if(first_->lines().begin(), first_->lines().end(),
                             [](const std::string& l) { return line_has(l, "hydrate /me failed"); });
  ASSERT_NE(failed, first_->lines().end());
  EXPECT_TRUE(line_has(*failed, "reason=")) << *failed;
  EXPECT_LT(waiting - plain, 3500ms);
  EXPECT_EQ(stored_token(), "tok-kept") << "a failed request keeps the token";
  EXPECT_EQ(server_.count("/api/me"), 1u);
  first_.reset();
  never.cancel();
}

TEST_F(MurmoDesktop, TheChordRecordsUploadsTypesAndCopiesTheTranscript) {
  const std::string transcript = "typed by the loopback service";
  base::CancellationToken release;
  server_.script("/api/me", {Reply::json(200, account_json())});
  server_.script("/version.json", {Reply::json(200, R"({"version":"1.0.1"})")});
  server_.script("/api/transcribe", {Reply::json(200, testing::transcribe_reply(transcript)).held(release)});
  ASSERT_TRUE(token_store().save("tok-accepted").has_value());
  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");

  launch();
  const std::string item = tray_item();
  ASSERT_TRUE(wait_line("global hotkey registered").has_value());
  ASSERT_TRUE(wait_line("page loaded").has_value());

  auto press_chord = [] {
    EXPECT_EQ(std::system("xdotool keydown ctrl+shift+semicolon keyup ctrl+shift+semicolon"), 0);
  };
  press_chord();
  ASSERT_TRUE(wait_line("to=Recording").has_value());
  EXPECT_EQ(panel_.wait_for_tooltip(item, kRecording), kRecording);
  // A recording must be five seconds long to be sent; the microphone plays meanwhile.
  std::this_thread::sleep_for(5500ms);
  press_chord();

  ASSERT_TRUE(server_.wait_for("/api/transcribe", 1));
  EXPECT_EQ(panel_.wait_for_tooltip(item, kTranscribing), kTranscribing);
  auto upload = server_.requests().back();
  const testing::FormPart* audio = upload.part("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->content_type, "audio/mpeg");
  testing::TempDir dir;
  std::ofstream(dir.file("upload.mp3"), std::ios::binary) << audio->content;
  const std::string probed = testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 " +
      dir.file("upload.mp3"));
  EXPECT_NE(probed.find("codec_name=mp3"), std::string::npos) << probed;
  EXPECT_NE(probed.find("sample_rate=16000"), std::string::npos) << probed;
  EXPECT_NE(probed.find("channels=1"), std::string::npos) << probed;

  release.cancel();
  EXPECT_EQ(sink.wait_for(transcript.size()), transcript);
  EXPECT_TRUE(eventually([&] { return testing::clipboard_text() == transcript; }))
      << "the transcript is not on the clipboard";
  EXPECT_EQ(panel_.wait_for_tooltip(item, kIdle), kIdle);
}

TEST_F(MurmoDesktop, ASecondLaunchHandsItsLinkOverAndAStrayCodeIsDropped) {
  launch();
  ASSERT_TRUE(eventually(main_window_visible)) << "the onboarding never showed";
  auto second = testing::run_to_end({program(), "murmo://auth/callback?code=abc"}, env_);
  EXPECT_EQ(second.code, 0) << second.output;
  // The running instance received it, but started no browser sign-in: nothing
  // is parked and the pages hear nothing.
  ASSERT_TRUE(wait_line("deep-link received").has_value());
  ASSERT_TRUE(wait_line("deep-link: no browser sign-in waiting for a code, dropping the callback").has_value());
  for (const auto& line : first_->lines()) {
    EXPECT_FALSE(line_has(line, "code=abc")) << line;
    EXPECT_FALSE(line_has(line, "emitting oauth-callback")) << line;
  }
}

// A click on a link or a start from the menu launches the program again. That
// launch hands over before it reads the stored token: a service that rejects
// the token then cannot make it delete the token the running program uses.
TEST_F(MurmoDesktop, ASecondLaunchAsksNothingAndLeavesTheRunningProgramsTokenAlone) {
  server_.script("/api/me", {Reply::json(200, account_json()), Reply::json(401, R"({"message":"Unauthenticated."})")});
  server_.script("/version.json", {Reply::json(200, R"({"version":"1.0.1"})")});
  ASSERT_TRUE(token_store().save("tok-running").has_value());
  launch();
  ASSERT_TRUE(wait_line("hydrated account from stored token").has_value());
  ASSERT_TRUE(wait_line("injector: direct").has_value());
  ASSERT_EQ(server_.count("/api/me"), 1u);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{program()}, std::vector<std::string>{program(), "murmo://auth/callback?code=abc"}}) {
    SCOPED_TRACE(args.size() == 1 ? "from the menu" : "from a link");
    auto second = testing::run_to_end(args, env_);
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_FALSE(line_has(second.output, "stored token")) << second.output;
    EXPECT_TRUE(wait_line("second instance").has_value()) << "the running program did not hear of it";
  }
  EXPECT_EQ(server_.count("/api/me"), 1u) << "a second launch asked the service about the token";
  EXPECT_EQ(stored_token(), "tok-running");
}

TEST_F(MurmoDesktop, QuitFromTheTrayMenuEndsTheProgramWithZero) {
  launch();
  const std::string item = tray_item();
  ASSERT_TRUE(wait_line("injector: direct").has_value());
  auto items = panel_.menu(item);
  std::vector<std::string> labels;
  for (const auto& [text, id] : items) labels.push_back(text);
  EXPECT_EQ(labels, (std::vector<std::string>{"Dashboard", "Settings", "-", "Pause", "Resume", "-", "Quit"}));
  panel_.click_item(item, testing::id_of(items, "Quit"));
  EXPECT_EQ(first_->wait(), 0);
  first_.reset();
}

}  // namespace
}  // namespace murmo::app
