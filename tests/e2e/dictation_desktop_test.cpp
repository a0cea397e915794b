// The main road as a user meets it: the program starts signed out, its page
// signs in against the local service, the chord records speech from the
// microphone, and the words arrive in another application, on the clipboard
// and in the review window, with the tray following along and the focus left
// where the user works. Then a browser sign-in through a second launch, and Quit.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/dictation_rig.h"
#include "support/x_desktop.h"

namespace murmo {
namespace {

using testing::DictationRig;
using testing::line_has;

const std::vector<std::string> kSentences = {
    "please send the report to the team by friday", "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",      "open the window before the meeting starts",
    "we will finish the draft next week",
};
const std::string kSpoken = kSentences[0];

// Ada signs in with her password, Grace through the browser.
const char* kAccounts = R"({"accounts":[
  {"id":7,"name":"Ada Lovelace","email":"ada@murmo.test","password":"correct horse",
   "team":{"id":3,"name":"Engines","owner_id":7},"membership":{"role":"owner","status":"active"}},
  {"id":8,"name":"Grace Hopper","email":"grace@murmo.test","password":"compilers!","oauth":["google"],
   "team":{"id":3,"name":"Engines","owner_id":7},"membership":{"role":"member","status":"active"}}]})";

// Whether `wanted` appears in `seen` in this order (other entries may lie between).
bool went_through(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  for (const auto& w : wanted) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) return false;
    ++at;
  }
  return true;
}

TEST(DictationDesktop, SignInThenDictateIntoAnotherApplicationAndQuit) {
  REQUIRE_DESKTOP();
  DictationRig rig("e2e-dictation", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  auto signed_in = rig.start_signed_in("ada@murmo.test", "correct horse");
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  auto main_shot = rig.screenshot_main(rig.dir() / "shots" / "main.png");
  EXPECT_TRUE(main_shot) << main_shot.error().message();

  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  auto speech = testing::spoken_16k(kSpoken);
  ASSERT_TRUE(speech) << speech.error().message();
  auto take = rig.dictate(testing::speech_take(*speech, 6.5), sink, rig.dir() / "shots");
  ASSERT_TRUE(take) << take.error().message();

  EXPECT_EQ(sink.wait_for(kSpoken.size()), kSpoken);
  EXPECT_EQ(testing::clipboard_text(), kSpoken);
  // A panel reads the tooltip when it gets to the change signal, and typing a
  // short text can be over by then, as it was on a loaded machine: the tray is
  // held to the states that last, the typing to the program's own log.
  EXPECT_TRUE(went_through(take->tooltips, {"Murmo — recording", "Murmo — transcribing", "Murmo — idle"}))
      << ::testing::PrintToString(take->tooltips);
  EXPECT_TRUE(rig.program().find_line(
      [](const std::string& l) { return line_has(l, "state transition") && line_has(l, "to=Injecting"); }));
  EXPECT_EQ(take->focus_lost, std::vector<std::string>{});
  EXPECT_EQ(take->review_title, "Murmo — review transcript");
  EXPECT_FALSE(take->popover_png.empty()) << take->popover_missing;
  EXPECT_FALSE(take->review_png.empty()) << take->review_missing;
  // The review page holds the words too (read back after the clipboard check:
  // reading goes through the clipboard).
  auto reviewed = rig.review_text(sink);
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  EXPECT_EQ(*reviewed, kSpoken);

  // Silence: a full-length recording with nothing said types nothing, and the
  // review window shown after it leaves the focus alone although the user
  // clicked into it last time.
  sink.clear();
  auto quiet = rig.dictate(std::vector<std::int16_t>(6 * 16000, 0), sink, {});
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(sink.received(), "");
  EXPECT_EQ(quiet->focus_lost, std::vector<std::string>{});

  EXPECT_EQ(rig.quit(), 0);
}

TEST(DictationDesktop, BrowserSignInCompletesThroughASecondLaunchWithTheDeepLink) {
  REQUIRE_DESKTOP();
  DictationRig rig("e2e-oauth", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  const auto browser = rig.use_stand_in_browser();
  auto started = rig.start_program();
  ASSERT_TRUE(started) << started.error().message();
  auto form = rig.open_sign_in_form();
  ASSERT_TRUE(form) << form.error().message();
  // Past the password field and "Create account" to "Continue with Google".
  ASSERT_TRUE(testing::press_keys("Tab Tab Tab Return"));

  // The browser's part: the provider's page the program opened, and its
  // redirect to the program's scheme.
  auto url = rig.wait_for_browser(browser);
  ASSERT_TRUE(url) << "the program opened no browser";
  httplib::Client service(rig.service().base_url());
  ASSERT_EQ(url->rfind(rig.service().base_url(), 0), 0u) << *url;
  auto page = service.Get(url->substr(rig.service().base_url().size()));
  ASSERT_TRUE(page);
  std::string deep_link = page->get_header_value("Location");
  ASSERT_EQ(deep_link.rfind("murmo://auth/callback?code=", 0), 0u) << deep_link;

  auto second = rig.launch_again({deep_link});
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_TRUE(rig.wait_for_last_email("grace@murmo.test")) << "the page did not finish the browser sign-in";
  for (const auto& line : rig.program().lines()) EXPECT_EQ(line.find(deep_link.substr(27)), std::string::npos) << line;

  EXPECT_EQ(rig.quit(), 0);
}

// Anyone can open the program's link with a code minted for their own
// account; a program that started no browser sign-in drops it and stays
// signed out, with the sign-in form open.
TEST(DictationDesktop, ALinkOpenedWhileNoBrowserSignInRunsSignsNobodyIn) {
  REQUIRE_DESKTOP();
  DictationRig rig("e2e-foreign-code", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  auto started = rig.start_program();
  ASSERT_TRUE(started) << started.error().message();
  auto form = rig.open_sign_in_form();
  ASSERT_TRUE(form) << form.error().message();

  // Someone else's browser sign-in, and its code.
  httplib::Client service(rig.service().base_url());
  auto start = service.Post("/api/auth/desktop/oauth/start", {{"Accept", "application/json"}},
                            R"({"device_name":"elsewhere","provider":"google"})", "application/json");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 200) << start->body;
  std::string url = nlohmann::json::parse(start->body)["authorization_url"];
  auto page = service.Get(url.substr(rig.service().base_url().size()));
  ASSERT_TRUE(page);
  const std::string deep_link = page->get_header_value("Location");
  ASSERT_EQ(deep_link.rfind("murmo://auth/callback?code=", 0), 0u) << deep_link;

  // As a web page or another program would: through the desktop's handler.
  auto opened = testing::run_to_end({"gio", "open", deep_link}, rig.env());
  EXPECT_EQ(opened.code, 0) << opened.output;
  auto dropped = rig.program().wait_for_line(
      [](const std::string& l) { return l.find("no browser sign-in waiting for a code") != std::string::npos; });
  ASSERT_TRUE(dropped.has_value()) << "the program did not drop the code";
  EXPECT_NE(dropped->find("WARN"), std::string::npos) << *dropped;

  // The code is still unused: nothing exchanged it.
  auto exchange = service.Post("/api/auth/desktop/oauth/exchange", {{"Accept", "application/json"}},
                               nlohmann::json{{"code", deep_link.substr(27)}}.dump(), "application/json");
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->status, 200) << exchange->body;
  EXPECT_EQ(testing::command_output("secret-tool lookup user api_token"), "");
  EXPECT_EQ(base::files::read_file(rig.settings_file()).value_or("").find("last_email"), std::string::npos);
  for (const auto& line : rig.program().lines()) {
    EXPECT_EQ(line.find(deep_link.substr(27)), std::string::npos) << line;
    EXPECT_EQ(line.find("oauth-callback"), std::string::npos) << line;
  }

  EXPECT_EQ(rig.quit(), 0);
}

}  // namespace
}  // namespace murmo
