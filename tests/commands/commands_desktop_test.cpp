// The command table behind the real GTK/WebKit shell: a test page calls the
// page commands and gets the JSON the pages expect, with the test session's
// PulseAudio, Secret Service and X server and a loopback service.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace murmo::commands {
namespace {

using testing::ChildProcess;
using testing::Reply;
using Json = nlohmann::json;

const char kUser[] = R"({"id":5,"name":"Desk","email":"desk@murmo.example","store_transcripts":false})";
// Every key the pages read, as the program writes an account.
const char kMe[] =
    R"({"user":{"id":5,"name":"Desk","email":"desk@murmo.example","store_transcripts":false},"team":null,)"
    R"("membership":null,"plan":{"tier":"free","on_pro":false,"pro_renews_at":null,"pro_on_grace_period":false,)"
    R"("pro_ends_at":null,"credit_balance_cents":0,"payg_grace_active":false},"usage":{)"
    R"("free_seconds_used_this_month":30,"free_seconds_allowance":600,"remaining_free_seconds":570,)"
    R"("member_monthly_limit_seconds":null,"member_seconds_used_this_month":0,"member_remaining_seconds":null}})";

TEST(CommandsDesktop, ThePageGetsTheRepliesItExpects) {
  REQUIRE_DESKTOP();
  testing::TestHttpServer service;
  service.script("/api/auth/desktop/login",
                 {Reply::json(200, std::string(R"({"token":"desk-token","token_id":1,"user":)") + kUser + "}")});
  service.script("/api/me", {Reply::json(200, kMe)});
  service.script("/api/auth/desktop/logout", {Reply::json(204, "")});

  auto dir = testing::fresh_test_dir("commands-desktop");
  auto env = testing::private_xdg_home(dir / "home");
  const std::filesystem::path config = *env["XDG_CONFIG_HOME"];
  ChildProcess host({testing::test_bin("command_host"), "--service", service.url("")}, env);
  ASSERT_GT(host.pid(), 0);
  auto line = host.wait_for_line([](const std::string& l) { return l.starts_with("RESULT host "); });
  ASSERT_TRUE(line) << "the page did not report";
  const Json r = Json::parse(line->substr(12));
  ASSERT_FALSE(r.contains("error")) << r["error"];

  EXPECT_EQ(r["settings"], (Json{{"api_base_url", service.url("")},
                                 {"record_hotkey", "Ctrl+Shift+Semicolon"},
                                 {"input_device", nullptr},
                                 {"autostart", false},
                                 {"last_email", nullptr},
                                 {"model", "whisper-large-v3-turbo"}}));
  Json updated = r["settings"];
  updated["model"] = "desk-model";
  EXPECT_EQ(r["updated"], updated);
  EXPECT_EQ(r["bad_patch"],
            "invalid argument `patch` of command `update_settings`: invalid type: string \"yes\", expected a boolean");
  EXPECT_TRUE(r["valid"].is_null());
  EXPECT_TRUE(r["invalid"].is_string());
  EXPECT_NE(r["invalid"], "resolved");

  // The session's virtual microphone is the default input.
  ASSERT_TRUE(r["devices"].is_array());
  int defaults = 0;
  bool mic = false;
  for (const auto& d : r["devices"]) {
    ASSERT_EQ(d.size(), 4u);
    EXPECT_TRUE(d["name"].is_string() && d["is_default"].is_boolean() &&
                d["default_sample_rate"].is_number_unsigned() && d["channels"].is_number_unsigned());
    defaults += d["is_default"].get<bool>() ? 1 : 0;
    if (d["name"] == "Monitor of Test_Mic_Feed") mic = d["is_default"].get<bool>();
  }
  EXPECT_TRUE(mic) << r["devices"];
  EXPECT_EQ(defaults, 1);

  EXPECT_TRUE(r["account_before"].is_null());
  const Json account = Json::parse(kMe);
  EXPECT_EQ(r["login"], (Json{{"kind", "account"}, {"account", account}}));
  EXPECT_EQ(r["updates_after_login"], Json::array({account}));
  EXPECT_EQ(r["account_after"], account);
  EXPECT_TRUE(r["peek"].is_null());
  EXPECT_EQ(r["not_found"], "command Login not found");
  EXPECT_EQ(r["missing_arg"], "invalid argument `password` of command `login`: missing");
  EXPECT_TRUE(r["logout"].is_null());
  EXPECT_TRUE(r["account_end"].is_null());

  ASSERT_EQ(service.count("/api/auth/desktop/login"), 1u);
  EXPECT_EQ(service.requests()[0].body,
            R"({"device_name":"tester on command host","email":"desk@murmo.example","password":"pw"})");
  EXPECT_EQ(service.count("/api/auth/desktop/logout"), 1u);

  // What the settings screen and the sign-in wrote, in the file.
  const Json file = Json::parse(testing::read_file(config / "murmo" / "settings.json"));
  EXPECT_EQ(file["model"], "desk-model");
  EXPECT_EQ(file["last_email"], "desk@murmo.example");

  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace murmo::commands
