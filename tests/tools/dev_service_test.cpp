// The local stand-in service as a program: what it keeps across a restart,
// and the reasons it refuses to start.
#include "support/dev_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "api/client.h"
#include "api/records.h"
#include "support/dev_service_calls.h"
#include "support/temp_dir.h"

namespace murmo {
namespace {

using testing::DevService;
using testing::kDevEmail;
using testing::post_json;
using testing::sign_in;

// With a state file the service remembers, across a restart, the accounts
// registered with it, the tokens it handed out (until signed out) and usage.
TEST(DevServiceState, AccountsAndTokensOutlastARestart) {
  // One temporary state file is shared by both service runs below.
  testing::TempDir dir;
  const std::vector<std::string> options = {"--state", dir.file("service-state.json")};
  std::string ada, fresh, gone;
  {
    // The first service sits in its own scope, so it is destroyed before the second one starts on
    // the same state file.
    DevService first(testing::default_accounts_json(), {}, options);
    ASSERT_EQ(first.start_error(), "");
    api::ApiClient client(first.base_url());
    ada = sign_in(client);
    // Two sign-ins of the same account give two tokens; only gone is signed out below, so only it
    // should be refused after the restart.
    gone = sign_in(client);
    auto made =
        post_json(client, "/api/auth/desktop/register",
                  {{"device_name", "d"}, {"email", "new@murmo.test"}, {"name", "New"}, {"password", "long enough"}});
    ASSERT_TRUE(made) << api::fmt_api_error(made.error());
    fresh = (*made)["token"].get<std::string>();
    // Switching the client to gone makes the logout end that token and leave ada valid.
    client.token = gone;
    auto out = client.send(client.request("POST", "/api/auth/desktop/logout", true));
    ASSERT_TRUE(out && out->status == 200);
  }
  DevService second(testing::default_accounts_json(), {}, options);
  ASSERT_EQ(second.start_error(), "");
  api::ApiClient client(second.base_url());
  struct Case {
    std::string token;
    std::optional<std::string> email;  // none: refused
  } cases[] = {{ada, kDevEmail}, {fresh, "new@murmo.test"}, {gone, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.value_or("signed out"));
    ASSERT_FALSE(c.token.empty());
    client.token = c.token;
    auto account = api::fetch_account(client);
    if (c.email) {
      ASSERT_TRUE(account) << api::fmt_api_error(account.error());
      EXPECT_EQ(account->user.email, *c.email);
    } else {
      EXPECT_FALSE(account);
    }
  }
  // Without a token, sign_in() posts anonymously; success shows the registered password outlasted
  // the restart.
  client.token.reset();
  EXPECT_FALSE(sign_in(client, "new@murmo.test", "long enough").empty());
}

// The state holds passwords and tokens: it is saved private, through a fresh
// file of its own, whatever an earlier run or another program left beside it.
TEST(DevServiceState, SavesPrivatelyWhateverLiesBesideIt) {
  struct Case {
    const char* name;
    bool planted_link;  // else a leftover readable by all
  };
  // Both cases put something at state + ".tmp" beforehand: a symlink to victim, or a 0644 file.
  for (const Case& tc : {Case{"planted link", true}, Case{"leftover 0644 temp file", false}}) {
    SCOPED_TRACE(tc.name);
    testing::TempDir dir;
    const std::string state = dir.file("service-state.json");
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "untouched";
    if (tc.planted_link) {
      std::filesystem::create_symlink(victim, state + ".tmp");
    } else {
      std::ofstream(state + ".tmp") << "{}";
      std::filesystem::permissions(state + ".tmp", std::filesystem::perms(0644));
    }
    {
      DevService service(testing::default_accounts_json(), {}, {"--state", state});
      ASSERT_EQ(service.start_error(), "");
      api::ApiClient client(service.base_url());
      ASSERT_FALSE(sign_in(client).empty());
    }
    // victim must be unchanged, so saving did not write through the link.
    EXPECT_EQ(testing::read_file(victim), "untouched");
    struct stat st {};
    // lstat() is used so a symlink at the state path would fail the regular-file check instead of
    // being followed.
    ASSERT_EQ(::lstat(state.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 compares the permission bits, including setuid, setgid and sticky, with
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The saved file must hold "tokens", proving a save happened at the state path.
    EXPECT_NE(testing::read_file(state).find("\"tokens\""), std::string::npos);
  }
}

TEST(DevServiceStart, BadAccountsOrGrammarStopItWithTheReason) {
  testing::TempDir dir;
  // Fixtures: truncated JSON, an account without a name, a valid accounts file, and a grammar
  // whose word the refusal must name; missing.json is never created.
  std::ofstream(dir.file("broken.json")) << "{\"accounts\": [";
  std::ofstream(dir.file("nameless.json")) << R"({"accounts":[{"email":"a@b","password":"p"}]})";
  std::ofstream(dir.file("ok.json")) << testing::default_accounts_json();
  std::ofstream(dir.file("odd.jsgf")) << testing::jsgf_grammar({"hello zyzzyva"});
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--accounts", dir.file("broken.json")}, "is not JSON"},
      {{"--accounts", dir.file("nameless.json")}, "accounts[0]"},
      {{"--accounts", dir.file("missing.json")}, "read accounts file"},
      {{"--accounts", dir.file("ok.json"), "--grammar", dir.file("odd.jsgf")}, "zyzzyva"},
      {{"--port"}, "usage"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.says);
    // sh runs the service with stderr joined to stdout, so the reason is captured; $0 is the
    // service binary and "$@" the case's arguments.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", MURMO_DEV_SERVICE};
    argv.insert(argv.end(), tc.args.begin(), tc.args.end());
    // Leak checking is off so a sanitizer report at exit does not add to the output.
    auto out = testing::run_to_end(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_NE(out.code, 0);
    EXPECT_NE(out.output.find(tc.says), std::string::npos) << out.output;
  }
}

TEST(DevServiceStart, APortInUseIsAnErrorNotASharedListener) {
  DevService first;
  ASSERT_EQ(first.start_error(), "");
  // The port is the text after the last colon of the first service's base URL.
  const std::string port = first.base_url().substr(first.base_url().rfind(':') + 1);
  testing::TempDir dir;
  std::ofstream(dir.file("ok.json")) << testing::default_accounts_json();
  testing::ChildProcess second(
      {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", MURMO_DEV_SERVICE, "--port", port, "--accounts", dir.file("ok.json")},
      {{"ASAN_OPTIONS", "detect_leaks=0"}});
  // Waits for whichever line comes first: a successful listen or the refusal.
  auto line = second.wait_for_line([](const std::string& l) {
    return l.find("listening on") != std::string::npos || l.find("cannot listen") != std::string::npos;
  });
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "murmo-dev-service: cannot listen on 127.0.0.1:" + port + ": the port is in use");
  // If the second instance did listen, the check above has already failed; it is stopped so wait()
  // below returns.
  if (line->find("listening on") != std::string::npos) second.signal(SIGTERM);
  // A non-zero exit is expected either way.
  EXPECT_NE(second.wait(), 0);
}

}  // namespace
}  // namespace murmo
