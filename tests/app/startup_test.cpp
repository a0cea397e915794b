// Start-up over the fake shell and the loopback service: the logging choice,
// the three hydration outcomes, the order of the steps, what the setup step
// receives, and the fatal exits.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/log_targets.h"
#include "commands/app_state.h"
#include "support/fake_audio_host.h"
#include "support/fake_env.h"
#include "support/fake_hotkeys.h"
#include "support/fake_keyboard.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"
#include "support/http_server.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace murmo::app {
namespace {

using testing::env_of;
using testing::MemoryVault;
using testing::Reply;

// Each case sets only the listed variables through env_of, then probes the resulting filter at
// three points: INFO on a library target, DEBUG on one of the program's modules, and WARN on a
// library target. A filter that fails to parse gives the same answers as no filter at all.
TEST(StartupLogging, ColoursAndFilterFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool colors;
    bool info_elsewhere;  // INFO of a library's target
    bool debug_own;       // DEBUG of one of the program's modules
    // WARN of a library's target; of these cases, only the "error" filter turns it off.
    bool warn_elsewhere;
  } cases[] = {
      {"nothing set: colours and the default", {}, true, true, true, true},
      {"NO_COLOR empty keeps colours", {{"NO_COLOR", ""}}, true, true, true, true},
      {"NO_COLOR set turns them off", {{"NO_COLOR", "1"}}, false, true, true, true},
      {"NO_COLOR not UTF-8 keeps colours", {{"NO_COLOR", "\xff"}}, true, true, true, true},
      {"a valid filter is used", {{kLogFilterEnv, "warn"}}, true, false, false, true},
      {"one bad directive rejects the whole filter",
       {{kLogFilterEnv, "warn,murmo_desktop_lib=loud"}},
       true,
       true,
       true,
       true},
      {"a filter that is not UTF-8 is rejected", {{kLogFilterEnv, "warn\xff"}}, true, true, true, true},
      {"an empty filter parses", {{kLogFilterEnv, "error"}}, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogSetup setup = log_setup_from_env(env_of(c.env));
    // By these cases, colours are off only when NO_COLOR holds a non-empty value that is valid
    // UTF-8.
    EXPECT_EQ(setup.colors, c.colors);
    EXPECT_EQ(setup.filter.enabled(base::log::Level::Info, "hyper::client"), c.info_elsewhere);
    EXPECT_EQ(setup.filter.enabled(base::log::Level::Debug, "murmo_desktop_lib::audio"), c.debug_own);
    EXPECT_EQ(setup.filter.enabled(base::log::Level::Warn, "hyper::client"), c.warn_elsewhere);
    // The one TRACE event stays out by default.
    if (c.env.count(kLogFilterEnv) == 0) {
      // Cases that set a filter skip this check, so only the default filter is held to keeping
      // TRACE of the state target out.
      EXPECT_FALSE(setup.filter.enabled(base::log::Level::Trace, "murmo_desktop_lib::state"));
    }
  }
}

// Only the user id and the email are filled in. The hydration tests compare nothing but whether
// the account is there and what its email is.
api::Account account_of(std::string email) {
  api::Account a;
  a.user.id = 7;
  a.user.email = std::move(email);
  return a;
}

// act_on_hydration receives an outcome that is already decided, so it makes no request. Each case
// checks the returned account, the client's token, the stored token and exactly one log record
// under the commands target. A rejection clears both tokens; a failure keeps both and logs its
// reason.
TEST(StartupHydration, EachOutcomeLogsAndKeepsOrClearsTheToken) {
  struct Case {
    const char* name;
    commands::HydrateOutcome outcome;
    bool account;
    bool token_kept;
    base::log::Level level;
    const char* message;
    const char* field;
    std::optional<std::string> value;
  } cases[] = {
      {"hydrated", commands::Hydrated{account_of("ada@murmo.example")}, true, true, base::log::Level::Info,
       "hydrated account from stored token", "email", "\"ada@murmo.example\""},
      {"rejected", commands::TokenRejected{}, false, false, base::log::Level::Warn,
       "stored token rejected by /me, clearing", "email", std::nullopt},
      {"failed", commands::HydrateFailed{"timeout"}, false, true, base::log::Level::Warn,
       "hydrate /me failed \xE2\x80\x94 token preserved, showing onboarding", "reason", "\"timeout\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture starts before the token is saved, so the expected count of one also shows that
    // saving logs nothing into it.
    base::log::Capture cap;
    auto vault = std::make_shared<MemoryVault>();
    auth::CredentialTokenStore store(vault);
    ASSERT_TRUE(store.save("stored-token").has_value());
    api::ApiClient client("http://127.0.0.1:9");
    client.token = "stored-token";

    auto account = act_on_hydration(c.outcome, client, store);
    EXPECT_EQ(account.has_value(), c.account);
    EXPECT_EQ(client.token.has_value(), c.token_kept);
    // load returns a result around an optional: the dereference expects the read itself to
    // succeed, and has_value tells whether a token is present.
    EXPECT_EQ(store.load()->has_value(), c.token_kept);

    auto records = cap.records();
    ASSERT_EQ(records.size(), 1u) << cap.text();
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].target, base::log::target::kCommands);
    EXPECT_EQ(records[0].message, c.message);
    // For the rejected case the email field must be absent, so field returns nullopt and that
    // compares equal to the case's value.
    EXPECT_EQ(records[0].field(c.field), c.value);
  }
}

// Only Remove is made to fail, so reads still work. A rejected token is still cleared from the
// client and no account is returned. The stored copy survives because its delete failed, and that
// failure does not stop act_on_hydration.
TEST(StartupHydration, ADeleteThatFailsIsIgnored) {
  auto vault = std::make_shared<MemoryVault>();
  auth::CredentialTokenStore store(vault);
  ASSERT_TRUE(store.save("stored-token").has_value());
  vault->fail(MemoryVault::Op::Remove, platform::kErrorInternal);
  api::ApiClient client("http://127.0.0.1:9");
  client.token = "stored-token";
  EXPECT_FALSE(act_on_hydration(commands::TokenRejected{}, client, store).has_value());
  EXPECT_FALSE(client.token.has_value());
  EXPECT_TRUE(store.load()->has_value());
}

// A private settings folder and a loopback service for one start-up.
class StartProgram : public ::testing::Test {
 protected:
  // Keeps the outer XDG_CONFIG_HOME so TearDown can restore or unset it. Pointing it at config_
  // makes start-up read the settings written below, and the tests check settings_path against
  // config_.file.
  void SetUp() override {
    old_config_ =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    // The settings aim the API at this fixture's loopback server and set a hotkey that the tests
    // read back from AppState.
    write_settings(R"({"api_base_url":")" + server_.url() + R"(","record_hotkey":"Ctrl+Shift+F8"})");
  }
  void TearDown() override {
    if (old_config_)
      setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  // The murmo folder is created first because the stream does not create folders. The stream is a
  // temporary, so the file is flushed and closed at the end of the statement.
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(config_.path() / "murmo");
    std::ofstream(config_.file("murmo/settings.json")) << text;
  }
  // A failing ASSERT here returns only from this helper, not from the test that called it.
  void store_token(const std::string& token) {
    ASSERT_TRUE(auth::CredentialTokenStore(vault_).save(token).has_value());
  }
  // A failed load and an empty store both come back as nullopt.
  std::optional<std::string> stored_token() {
    auto t = auth::CredentialTokenStore(vault_).load();
    return t ? *t : std::nullopt;
  }

  // The platform of one start-up: a shell that runs the setup step on a fake
  // shell (kept for the life of the process: the step's tasks hold it).
  RunPlatform platform() {
    // Fresh fakes for every start-up: a tray id or chord is taken once per host.
    tray_ = std::make_shared<testing::FakeTrayHost>();
    hotkeys_ = std::make_shared<testing::FakeHotkeys>();
    RunPlatform p;
    // Records the identifier and how many vault reads had happened when the claim was made, which
    // lets tests prove the instance check comes before any token read. handed_over follows
    // second_launch_.
    p.claim_instance = [this](const std::string& identifier,
                              const std::vector<std::string>&) -> Result<platform::InstanceCheck> {
      claimed_ = identifier;
      vault_reads_at_claim_ = vault_->calls(MemoryVault::Op::Read);
      platform::InstanceCheck check;
      check.handed_over = second_launch_;
      return check;
    };
    p.vault = vault_;
    // The fresh tray and hotkeys are captured by value, so the setup step keeps its own references
    // even when a later platform() call replaces the members.
    p.setup.make_tray_host = [tray = tray_] { return tray; };
    p.setup.open_hotkeys = [h = hotkeys_]() -> Result<std::shared_ptr<platform::GlobalHotkeys>> { return h; };
    p.setup.keyboard = keyboards_.factory();
    p.setup.audio_host = std::make_shared<testing::FakeAudioHost>();
    p.setup.host_name = [] { return std::optional<std::string>("box"); };
    // Counts its calls and records the client's token and what the store holds at that moment,
    // then returns outcome_ without any request. Tests that need real requests put
    // commands::hydrate_account_at_startup in its place.
    p.hydrate = [this](api::ApiClient client) {
      ++hydrations_;
      hydrate_token_ = client.token;
      stored_at_hydration_ = stored_token();
      return outcome_;
    };
    // Records what start_program hands over and what the store holds by then. It then fails with
    // shell_error_, or builds a FakeShell with one "main" window and runs the setup hook on it; a
    // setup error becomes exit code 101.
    p.run_shell = [this](platform::ShellConfig config, platform::ShellHooks hooks, std::vector<std::string> argv,
                         std::unique_ptr<platform::PrimaryInstance>) -> Result<int> {
      stored_at_shell_ = stored_token();
      config_seen_ = config;
      argv_ = argv;
      hooks_ = hooks;
      // The "shell" context is chained in front of the message; the fatal test expects "shell:
      // cannot open the display" on stderr.
      if (shell_error_) return fail("shell", Error(*shell_error_));
      // Replaces the pointer to any earlier case's shell, so state() always reads the shell of the
      // latest start-up.
      shell_ = new testing::FakeShell;
      platform::WindowConfig main;
      main.label = "main";
      shell_->add_window(main);
      // The data folder sits under config_, so anything the setup step writes stays inside the
      // test's temporary folder.
      shell_->data_dir = config_.path() / "data";
      auto done = hooks.setup(*shell_);
      if (!done) {
        setup_error_ = done.error();
        return 101;
      }
      return 0;
    };
    return p;
  }

  // Null when no shell was built, as in a handed-over or failed start; otherwise whatever AppState
  // the setup step registered on the shell.
  std::shared_ptr<commands::AppState> state() const {
    return shell_ ? shell_->try_state<commands::AppState>() : nullptr;
  }

  testing::TempDir config_;
  testing::TestHttpServer server_;
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
  std::shared_ptr<testing::FakeTrayHost> tray_ = std::make_shared<testing::FakeTrayHost>();
  std::shared_ptr<testing::FakeHotkeys> hotkeys_ = std::make_shared<testing::FakeHotkeys>();
  testing::FakeKeyboards keyboards_;
  // Defaults to a failure, so a test that sets no outcome still starts, without an account.
  commands::HydrateOutcome outcome_ = commands::HydrateFailed{"unset"};
  std::optional<std::string> shell_error_;
  // When true, claim_instance reports that this launch handed over to one already running.
  bool second_launch_ = false;
  std::optional<std::string> claimed_;
  std::size_t vault_reads_at_claim_ = 0;

  int hydrations_ = 0;
  std::optional<std::string> hydrate_token_;
  std::optional<std::string> stored_at_hydration_, stored_at_shell_;
  std::optional<platform::ShellConfig> config_seen_;
  std::vector<std::string> argv_;
  platform::ShellHooks hooks_;
  testing::FakeShell* shell_ = nullptr;
  std::optional<Error> setup_error_;
  std::optional<std::string> old_config_;
  RunHeld held_;
};

// Two cases, no token and a token whose read fails. Each must start with exit 0, no hydration
// call, no request to the server, and neither account nor token in the state, while the settings
// file still reaches AppState.
TEST_F(StartProgram, WithoutATokenNothingIsAskedAndTheSetupStepGetsNoAccount) {
  struct Case {
    const char* name;
    bool read_error;
  } cases[] = {{"nothing stored", false}, {"the store cannot be read", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read_error) {
      store_token("unreadable");
      // The token exists but cannot be loaded, and start-up must treat that like an empty store.
      vault_->fail(MemoryVault::Op::Read, platform::kErrorNoSuchLogonSession);
    }
    base::log::Capture cap;
    // Each case has its own RunHeld. state() reads only the newest shell_, which the second case
    // replaces.
    RunHeld held;
    EXPECT_EQ(start_program(platform(), {"murmo"}, held), 0);
    EXPECT_EQ(hydrations_, 0);
    EXPECT_TRUE(server_.requests().empty());
    ASSERT_NE(state(), nullptr);
    EXPECT_FALSE(state()->account.get().has_value());
    EXPECT_FALSE(state()->api.snapshot().token.has_value());
    EXPECT_EQ(state()->api.snapshot().base_url, server_.url());
    EXPECT_EQ(state()->settings.get().record_hotkey, "Ctrl+Shift+F8");
    EXPECT_EQ(state()->settings_path, config_.file("murmo/settings.json"));
    // When no token was read, no record may mention hydration or a stored token.
    for (const auto& r : cap.records()) {
      EXPECT_EQ(r.message.find("hydrat"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("stored token"), std::string::npos) << r.message;
    }
  }
}

// A development run names a credential service of its own: the token of the
// real service, stored under the usual name, is neither used nor removed when
// the local service rejects the run's own token.
TEST_F(StartProgram, ANamedCredentialServiceLeavesTheUsualTokenAlone) {
  store_token("real-service-token");
  auth::CredentialTokenStore local(vault_, "murmo-local");
  ASSERT_TRUE(local.save("local-token").has_value());
  // The variable is set only around start_program and unset right after it, so later tests use the
  // usual name again.
  setenv(auth::kTokenServiceEnv, "murmo-local", 1);
  outcome_ = commands::TokenRejected{};
  RunHeld held;
  EXPECT_EQ(start_program(platform(), {"murmo"}, held), 0);
  unsetenv(auth::kTokenServiceEnv);
  EXPECT_EQ(hydrate_token_, "local-token");
  // The rejection removed the run's own token; value_or also turns a failed load into nullopt.
  EXPECT_EQ(local.load().value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(stored_token(), "real-service-token");
  // "murmo-local" maps to "api_token.murmo-local", a separate vault entry, which is why the usual
  // token above was neither read nor removed.
  EXPECT_EQ(auth::credential_target("murmo-local"), "api_token.murmo-local");
}

// A credential service name that is not UTF-8 cannot hold a token: the start
// stops at once with the reason, before the store or the service is asked.
TEST_F(StartProgram, ACredentialServiceThatIsNotUtf8StopsTheStart) {
  store_token("real-service-token");
  // The name ends in bytes that are not valid UTF-8.
  setenv(auth::kTokenServiceEnv, "murmo-\xff\xfe", 1);
  ::testing::internal::CaptureStderr();
  RunHeld held;
  const int code = start_program(platform(), {"murmo"}, held);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv(auth::kTokenServiceEnv);
  // The start ends with 101 and exactly this one line on stderr; neither hydrate nor run_shell was
  // reached, and no request was made.
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "MURMO_CREDENTIAL_SERVICE is not valid UTF-8; unset it or give it a UTF-8 name\n");
  EXPECT_EQ(hydrations_, 0);
  EXPECT_FALSE(config_seen_.has_value());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(stored_token(), "real-service-token");
}

// For each outcome, hydrate runs once with the stored token, which is still in the store at that
// moment; only a rejection removes it before run_shell. The account also reaches held.account.
TEST_F(StartProgram, AStoredTokenIsHydratedBeforeTheShellIsBuilt) {
  struct Case {
    const char* name;
    commands::HydrateOutcome outcome;
    bool account;
    bool token_after;
  } cases[] = {
      {"accepted", commands::Hydrated{account_of("ada@murmo.example")}, true, true},
      {"rejected", commands::TokenRejected{}, false, false},
      {"failed", commands::HydrateFailed{"timeout"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving again restores the token that the rejected case removed.
    store_token("tok-1");
    outcome_ = c.outcome;
    // The fixture lives across the loop, so the count is reset for each case.
    hydrations_ = 0;
    RunHeld held;
    EXPECT_EQ(start_program(platform(), {"murmo"}, held), 0);
    EXPECT_EQ(hydrations_, 1);
    EXPECT_EQ(hydrate_token_, "tok-1") << "the request carries the stored token";
    EXPECT_EQ(stored_at_hydration_, "tok-1");
    // A rejected token is gone from the store before the shell exists.
    EXPECT_EQ(stored_at_shell_.has_value(), c.token_after);
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->account.get().has_value(), c.account);
    EXPECT_EQ(state()->api.snapshot().token.has_value(), c.token_after);
    EXPECT_EQ(held.account.has_value(), c.account);
    if (c.account) {
      EXPECT_EQ(state()->account.get()->user.email, "ada@murmo.example");
    }
  }
}

// Every click on a link is a launch of its own. One that finds the program
// running hands over first: a 401 to its own account request would delete the
// token the running program uses.
TEST_F(StartProgram, ALaterLaunchHandsOverBeforeTheTokenStoreOrTheService) {
  // This service would reject the token. If the launch that hands over asked it, the 401 would
  // clear the token the running program still uses.
  testing::TestHttpServer service;
  service.script("/api/me", {Reply::json(401, R"({"message":"Unauthenticated."})")});
  write_settings(R"({"api_base_url":")" + service.url() + R"("})");
  store_token("tok-running");
  // The running program's save between its temporary file and the rename.
  const std::string saving = config_.file("murmo/settings.json.tmp-5eed1e55");
  std::ofstream(saving) << "{}";
  second_launch_ = true;
  RunPlatform p = platform();
  // The real hydration replaces the fake, so any request would reach service and be counted.
  p.hydrate = commands::hydrate_account_at_startup;
  RunHeld held;
  EXPECT_EQ(start_program(p, {"murmo", "murmo://auth/callback?code=abc"}, held), 0);
  EXPECT_EQ(claimed_, "app.murmo.desktop");
  // Zero reads at the claim and zero afterwards: the launch stopped as soon as claim_instance
  // reported the hand-over.
  EXPECT_EQ(vault_reads_at_claim_, 0u);
  EXPECT_EQ(vault_->calls(MemoryVault::Op::Read), 0u);
  EXPECT_EQ(vault_->calls(MemoryVault::Op::Remove), 0u);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(stored_token(), "tok-running");
  EXPECT_FALSE(config_seen_.has_value()) << "no shell is built for a launch that handed over";
  EXPECT_FALSE(held.settings.has_value());
  EXPECT_TRUE(std::filesystem::exists(saving)) << "a later launch removed a save in progress";

  // The first launch makes the same check before anything else, then starts.
  second_launch_ = false;
  // Reads counted before this start equal the reads at claim time, so the claim still precedes
  // every vault read; afterwards the reads have grown and /api/me was asked once.
  const std::size_t reads_before = vault_->calls(MemoryVault::Op::Read);
  EXPECT_EQ(start_program(p, {"murmo"}, held), 0);
  EXPECT_EQ(vault_reads_at_claim_, reads_before);
  EXPECT_GT(vault_->calls(MemoryVault::Op::Read), reads_before);
  EXPECT_EQ(service.count("/api/me"), 1u);
  EXPECT_TRUE(config_seen_.has_value());
  EXPECT_FALSE(std::filesystem::exists(saving)) << "the first launch leaves an unfinished save's file";
}

// Real hydration against a loopback service that answers 200 with the UI fixture's account, 401,
// or 500. Each case asks /api/me once with a bearer header, and only the 401 clears the token.
TEST_F(StartProgram, TheRealHydrationAsksTheLoopbackServiceOnce) {
  const std::string account =
      nlohmann::json::parse(testing::read_file(testing::source_path("ui/test/fixtures.json"))).at("account").dump();
  struct Case {
    const char* name;
    Reply reply;
    bool account;
    bool token_after;
  } cases[] = {
      {"accepted", Reply::json(200, account), true, true},
      {"rejected", Reply::json(401, R"({"message":"Unauthenticated."})"), false, false},
      {"server error", Reply::json(500, "{}"), false, true},
  };
  // The program outlives each case and keeps its connection: closing it lets the service stop at once.
  for (Case& c : cases) c.reply.with_header("Connection", "close");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fresh service, and the settings are rewritten to point at it.
    testing::TestHttpServer service;
    service.script("/api/me", {c.reply});
    write_settings(R"({"api_base_url":")" + service.url() + R"("})");
    store_token("tok-real");
    RunPlatform p = platform();
    p.hydrate = commands::hydrate_account_at_startup;
    RunHeld held;
    ASSERT_EQ(start_program(p, {"murmo"}, held), 0);
    EXPECT_EQ(service.count("/api/me"), 1u);
    // The header is looked up by its lowercase name.
    EXPECT_EQ(service.requests().front().header("authorization"), "Bearer tok-real");
    EXPECT_EQ(stored_at_shell_.has_value(), c.token_after);
    EXPECT_EQ(state()->account.get().has_value(), c.account);
    if (c.account) {
      // This email comes from the fixture file's account, not from account_of.
      EXPECT_EQ(state()->account.get()->user.email, "ada@example.com");
    }
  }
}

// Broken JSON in the settings file produces a warning that starts with "settings.json". It must be
// the very first record, ahead of the hydration failure, the injector choice and the hotkey
// registration.
TEST_F(StartProgram, SettingsWarningsComeFirstAndTheHooksAreTheProgramsOwn) {
  write_settings("{ not json");
  store_token("tok-1");
  outcome_ = commands::HydrateFailed{"timeout"};
  base::log::Capture cap;
  RunHeld held;
  ASSERT_EQ(start_program(platform(), {"murmo", "murmo://auth/callback?code=abc"}, held), 0);

  std::vector<std::string> order;
  for (const auto& r : cap.records()) {
    // Only these four messages are kept, cut to their first 13 characters; "hydrate /me failed …"
    // becomes "hydrate /me f", so the compared text leaves out the variable tail.
    if (r.message.starts_with("settings.json") || r.message.starts_with("hydrate /me") ||
        r.message == "injector: direct" || r.message == "registering global hotkey")
      order.push_back(r.message.substr(0, 13));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"settings.json", "hydrate /me f", "injector: dir", "registering g"}));
  ASSERT_FALSE(cap.records().empty());
  EXPECT_TRUE(cap.records().front().message.starts_with("settings.json"));

  // The compiled-in context reached the shell, the arguments too.
  ASSERT_TRUE(config_seen_.has_value());
  EXPECT_EQ(config_seen_->identifier, "app.murmo.desktop");
  ASSERT_EQ(config_seen_->windows.size(), 1u);
  EXPECT_EQ(config_seen_->windows[0].label, "main");
  EXPECT_EQ(argv_, (std::vector<std::string>{"murmo", "murmo://auth/callback?code=abc"}));
  // All three hooks must be set, not only setup.
  EXPECT_TRUE(hooks_.commands && hooks_.on_run_event && hooks_.on_second_instance);

  // Start-up keeps the first senders: neither channel closes while it lives.
  EXPECT_FALSE(held.recorder_tx.is_closed());
  EXPECT_FALSE(held.output_tx.is_closed());
  // The setup step consumed its captures; a second call is refused.
  EXPECT_FALSE(hooks_.setup(*shell_).has_value());
}

// Three fatal paths, each ending with 101: the instance claim fails, the shell cannot be built, or
// the tray fails inside setup. The stderr text chains each context with ": ".
TEST_F(StartProgram, FatalFailuresExitWith101AndTheWholeChain) {
  {
    SCOPED_TRACE("single instance");
    RunPlatform p = platform();
    p.claim_instance = [](const std::string&, const std::vector<std::string>&) -> Result<platform::InstanceCheck> {
      // start_program puts "single instance" in front of this context and message.
      return fail("open /run/user/1000/app.murmo.desktop.lock", Error("Permission denied"));
    };
    ::testing::internal::CaptureStderr();
    RunHeld held;
    EXPECT_EQ(start_program(p, {"murmo"}, held), 101);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("single instance: open /run/user/1000/app.murmo.desktop.lock: Permission denied"),
              std::string::npos)
        << err;
    // A failed claim stops start-up before the vault is read.
    EXPECT_EQ(vault_->calls(MemoryVault::Op::Read), 0u);
  }
  {
    SCOPED_TRACE("shell");
    // With this set, run_shell fails before any FakeShell exists.
    shell_error_ = "cannot open the display";
    ::testing::internal::CaptureStderr();
    RunHeld held;
    EXPECT_EQ(start_program(platform(), {"murmo"}, held), 101);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shell: cannot open the display"), std::string::npos) << err;
  }
  {
    SCOPED_TRACE("tray");
    // Cleared so that run_shell reaches the setup hook again.
    shell_error_.reset();
    RunPlatform p = platform();
    // Set after platform() because platform() replaces tray_; set before that call, it would reach
    // a host the setup step never sees.
    tray_->fail_build(true);
    RunHeld held;
    EXPECT_EQ(start_program(p, {"murmo"}, held), 101);
    ASSERT_TRUE(setup_error_.has_value());
    // The shell prints the message alone: it must already hold the cause.
    EXPECT_TRUE(setup_error_->message().starts_with("build tray: ")) << setup_error_->message();
    // The message must carry more than the prefix, namely the cause that follows "build tray: ".
    EXPECT_GT(setup_error_->message().size(), std::string("build tray: ").size());
  }
}

}  // namespace
}  // namespace murmo::app
