// What a user meets on a bad day, through the real program under openbox: a
// desktop without a tray, a sign-in that the service revokes while the program
// runs, a microphone that goes away in the middle of a recording, and windows
// that another program destroys.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "api/client.h"
#include "auth/token_store.h"
#include "platform/linux/secret_vault.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/dictation_rig.h"
#include "support/eventually.h"
#include "support/sni_panel.h"
#include "support/sni_watcher.h"
#include "support/x_desktop.h"

namespace murmo {
namespace {

using namespace std::chrono_literals;
using testing::DictationRig;
using testing::eventually;
using testing::line_has;

const std::vector<std::string> kSentences = {
    "please send the report to the team by friday",
    "the weather is cold and windy this morning",
    "remind me to call my sister after lunch",
};

const char* kAccounts = R"({"accounts":[
  {"id":7,"name":"Ada Lovelace","email":"ada@murmo.test","password":"correct horse",
   "team":{"id":3,"name":"Engines","owner_id":7},"membership":{"role":"owner","status":"active"}},
  {"id":8,"name":"Grace Hopper","email":"grace@murmo.test","password":"compilers!",
   "team":{"id":3,"name":"Engines","owner_id":7},"membership":{"role":"member","status":"active"}}]})";

auth::CredentialTokenStore token_store() {
  return auth::CredentialTokenStore(std::make_shared<platform::SecretServiceVault>());
}

bool shows_window(pid_t pid, const std::function<bool(const testing::XWindow&)>& match) {
  auto windows = testing::visible_windows(pid);
  return std::any_of(windows.begin(), windows.end(), match);
}

bool is_main(const testing::XWindow& w) {
  return w.title == "Murmo";
}

TEST(MishapsDesktop, ASignedInStartWithoutATrayShowsTheMainWindow) {
  REQUIRE_DESKTOP();
  struct Case {
    const char* name;
    bool panel;  // a StatusNotifierWatcher on the bus
  } cases[] = {{"no tray", false}, {"a tray", true}};
  testing::WindowManager wm;
  ASSERT_EQ(wm.start_error(), "");
  testing::DevService service(kAccounts);
  ASSERT_EQ(service.start_error(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed in at an earlier run: the token is in the keyring.
    api::ApiClient client(service.base_url());
    auto req = client.request("POST", "/api/auth/desktop/login");
    api::set_json_body(req,
                       {{"device_name", "earlier run"}, {"email", "ada@murmo.test"}, {"password", "correct horse"}});
    auto sent = client.send(req);
    ASSERT_TRUE(sent);
    auto signed_in = api::map_auth_response(*sent);
    ASSERT_TRUE(signed_in) << api::fmt_api_error(signed_in.error());
    ASSERT_TRUE(token_store().save(signed_in->token).has_value());

    std::optional<testing::WatcherStandIn> watcher;
    std::optional<testing::SniPanel> panel;
    if (c.panel) {
      watcher.emplace();
      panel.emplace();
      ASSERT_TRUE(watcher->owned());
    }
    const auto env =
        testing::program_home(testing::fresh_test_dir(std::string("mishaps-start-") + c.name), service.base_url());

    testing::ChildProcess program({DictationRig::program_path()}, env);
    auto line = [&](const char* needle) {
      return program.wait_for_line([needle](const std::string& l) { return line_has(l, needle); }).has_value();
    };
    ASSERT_TRUE(line("hydrated account from stored token"));
    ASSERT_TRUE(line("page loaded"));
    if (c.panel) {
      auto item = watcher->wait_for_item();
      ASSERT_TRUE(item.has_value());
      // From the start, not only after the first recording.
      EXPECT_EQ(panel->tooltip_title(*item), "Murmo \xE2\x80\x94 idle");
      EXPECT_FALSE(shows_window(program.pid(), is_main)) << "signed in, the main window stays in the tray";
    } else {
      // The user has nothing else to click.
      EXPECT_TRUE(eventually([&] { return shows_window(program.pid(), is_main); })) << "the main window never showed";
      EXPECT_TRUE(program.find_line([](const std::string& l) {
        return line_has(l, "no notification area to show the tray, showing the main window");
      }));
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    (void)token_store().delete_token();
  }
}

TEST(MishapsDesktop, ATokenRevokedDuringUseSendsThePagesBackToSignIn) {
  REQUIRE_DESKTOP();
  DictationRig rig("mishaps-revoked", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  auto signed_in = rig.start_signed_in("ada@murmo.test", "correct horse");
  ASSERT_TRUE(signed_in) << signed_in.error().message();

  // Signed out elsewhere: the service forgets the program's token.
  auto token = token_store().load();
  ASSERT_TRUE(token && *token);
  api::ApiClient elsewhere(rig.service().base_url());
  elsewhere.token = **token;
  auto revoked = elsewhere.send(elsewhere.request("POST", "/api/auth/desktop/logout", true));
  ASSERT_TRUE(revoked);
  ASSERT_EQ(revoked->status, 200);

  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  auto take = rig.dictate(testing::noise_16k(6.0, 300), sink, {});
  ASSERT_TRUE(take) << take.error().message();
  EXPECT_EQ(token_store().load().value_or("kept"), std::nullopt) << "the rejected token stays stored";
  // The pages no longer greet Ada: the sign-in form is there for another account.
  auto again = rig.sign_in_through_page("grace@murmo.test", "compilers!");
  EXPECT_TRUE(again) << again.error().message();

  EXPECT_EQ(rig.quit(), 0);
}

TEST(MishapsDesktop, AMicrophoneUnpluggedWhileRecordingEndsTheTakeAndTranscribesIt) {
  REQUIRE_DESKTOP();
  DictationRig rig("mishaps-unplugged", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  // A microphone of its own, fed by the session's virtual one, that the test can pull out.
  const std::string module =
      testing::run_shell(
          "pactl load-module module-virtual-source source_name=murmo_unplugged master=mic_feed.monitor "
          "source_properties=device.description=UnpluggedMic")
          .output;
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(std::all_of(module.begin(), module.end(), [](char ch) { return std::isdigit(ch) || ch == '\n'; }))
      << module;
  bool unloaded = false;
  auto unplug = [&] {
    if (!unloaded)
      unloaded = testing::run_to_end({"pactl", "unload-module", module.substr(0, module.find('\n'))}).code == 0;
  };
  struct Unplugged {
    std::function<void()> unplug;
    ~Unplugged() { unplug(); }
  } guard{unplug};
  {
    std::ofstream(rig.settings_file()) << "{\"api_base_url\": \"" << rig.service().base_url()
                                       << "\", \"input_device\": \"UnpluggedMic\"}\n";
  }
  auto signed_in = rig.start_signed_in("ada@murmo.test", "correct horse");
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  auto speech = testing::spoken_16k(kSentences[0]);
  ASSERT_TRUE(speech) << speech.error().message();

  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  const std::size_t before = rig.tray().titles().size();
  ASSERT_TRUE(testing::press_keys("ctrl+shift+semicolon"));
  ASSERT_TRUE(rig.tray().wait_for("Murmo \xE2\x80\x94 recording", before));
  const std::size_t recording = rig.tray().titles().size();
  ASSERT_TRUE(rig.microphone().play(testing::speech_take(*speech, 6.0)));
  unplug();
  ASSERT_TRUE(unloaded);

  // No second press: the recording ends where the microphone went, and what it heard is typed.
  EXPECT_TRUE(rig.tray().wait_for("Murmo \xE2\x80\x94 idle", recording, 120s));
  EXPECT_EQ(sink.wait_for(kSentences[0].size()), kSentences[0]);
  // The program's output is read as it is waited for.
  EXPECT_TRUE(
      rig.program().find_line([](const std::string& l) { return line_has(l, "microphone lost, recording stopped"); }));
  // And the user is told in a toast (the unit tests hold its words).
  EXPECT_TRUE(eventually([&] {
    return shows_window(rig.program().pid(),
                        [](const testing::XWindow& w) { return w.width == 380 && w.height == 96; });
  })) << "no toast was shown";

  EXPECT_EQ(rig.quit(), 0);
}

// Every window of the process, shown or hidden, that has the size `width` x `height`.
std::string window_of_size(pid_t pid, int width, int height) {
  auto found = testing::run_to_end({"xdotool", "search", "--pid", std::to_string(pid)});
  std::istringstream ids(found.output);
  for (std::string id; ids >> id;) {
    const auto geometry = testing::run_to_end({"xdotool", "getwindowgeometry", "--shell", id}).output;
    if (line_has(geometry, "WIDTH=" + std::to_string(width) + "\n") &&
        line_has(geometry, "HEIGHT=" + std::to_string(height) + "\n"))
      return id;
  }
  return {};
}

std::string shown_window(pid_t pid, const std::function<bool(const testing::XWindow&)>& match) {
  for (const auto& w : testing::visible_windows(pid))
    if (match(w)) return w.id;
  return {};
}

bool is_review(const testing::XWindow& w) {
  return w.title.starts_with("Murmo \xE2\x80\x94 review");
}

// Another X client destroys a window (xdotool windowclose: XDestroyWindow).
TEST(MishapsDesktop, WindowsDestroyedFromOutsideComeBackWhenNextWanted) {
  REQUIRE_DESKTOP();
  DictationRig rig("mishaps-outside", kSentences, kAccounts);
  ASSERT_EQ(rig.start_error(), "");
  auto signed_in = rig.start_signed_in("ada@murmo.test", "correct horse");
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  auto speech = testing::spoken_16k(kSentences[1]);
  ASSERT_TRUE(speech) << speech.error().message();
  testing::TextSink sink;
  ASSERT_EQ(sink.start_error(), "");
  auto& program = rig.program();
  // The index of the program's line that tells of it.
  auto destroyed = [&](const std::string& id, const char* label) -> std::optional<std::size_t> {
    if (id.empty() || testing::run_to_end({"xdotool", "windowclose", id}).code != 0) return std::nullopt;
    const std::string line = std::string("window destroyed from outside the program label=\"") + label + "\"";
    return program.find_line([&](const std::string& l) { return line_has(l, line); });
  };

  auto first = rig.dictate(testing::speech_take(*speech, 6.0), sink, {});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->review_missing, "");
  ASSERT_TRUE(destroyed(shown_window(program.pid(), is_review), "review"));
  const auto popover_gone = destroyed(window_of_size(program.pid(), 520, 64), "waveform");
  ASSERT_TRUE(popover_gone);
  EXPECT_EQ(sink.wait_for(kSentences[1].size()), kSentences[1]);

  // The next take makes both again.
  auto second = rig.dictate(testing::speech_take(*speech, 6.0), sink, {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->popover_missing, "");
  EXPECT_EQ(second->review_missing, "");
  EXPECT_TRUE(program.find_line([](const std::string& l) { return line_has(l, "popover: creating new window"); },
                                *popover_gone + 1));

  // The main window comes back for a second launch.
  EXPECT_EQ(rig.launch_again({}).code, 0);
  ASSERT_TRUE(eventually([&] { return shows_window(program.pid(), is_main); }));
  ASSERT_TRUE(destroyed(shown_window(program.pid(), is_main), "main"));
  EXPECT_EQ(rig.launch_again({}).code, 0);
  EXPECT_TRUE(eventually([&] { return shows_window(program.pid(), is_main); })) << "the main window never came back";

  EXPECT_EQ(rig.quit(), 0);
  // Nothing used the widgets that were gone.
  for (const auto& l : program.lines()) {
    EXPECT_FALSE(line_has(l, "WEBKIT_IS_WEB_VIEW")) << l;
    EXPECT_FALSE(line_has(l, "invalid unclassed pointer")) << l;
  }
}

}  // namespace
}  // namespace murmo
