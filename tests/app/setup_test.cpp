// The setup step over the fake shell: the device label, what it registers, the
// chord reaching the recorder, and the failures it survives or reports.
#include "app/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/log.h"
#include "base/log_targets.h"
#include "commands/app_state.h"
#include "commands/tray_handlers.h"
#include "hotkey/binder.h"
#include "hotkey/chord.h"
#include "support/fake_audio_host.h"
#include "support/fake_env.h"
#include "support/fake_hotkeys.h"
#include "support/fake_keyboard.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"
#include "support/memory_vault.h"
#include "support/temp_dir.h"

namespace murmo::app {
namespace {

using testing::env_of;
using testing::FakeShell;

// The user comes from USERNAME, then USER; the host from COMPUTERNAME, then HOSTNAME, then HOST,
// then the system-name callback. A set but empty value still wins, while a value that is not
// UTF-8, or an empty system name, counts as unset. Worked case: USER=bob, HOSTNAME=box, HOST=h
// gives "bob on box". When nothing usable is found the label is "user on desktop".
TEST(DeviceLabel, UserAndHostFromTheFirstVariableSet) {
  const std::string bad = "\xff\xfe";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> system_host;
    std::string label;
  } cases[] = {
      {"USERNAME before USER, COMPUTERNAME first",
       {{"USERNAME", "ada"}, {"USER", "bob"}, {"COMPUTERNAME", "pc"}, {"HOSTNAME", "box"}, {"HOST", "h"}},
       "sys",
       "ada on pc"},
      {"an empty COMPUTERNAME counts", {{"USER", "bob"}, {"COMPUTERNAME", ""}, {"HOSTNAME", "box"}}, "sys", "bob on "},
      {"an empty USERNAME counts", {{"USERNAME", ""}, {"USER", "bob"}, {"HOST", "h"}}, "sys", " on h"},
      {"HOSTNAME, then HOST", {{"USER", "bob"}, {"HOSTNAME", "box"}, {"HOST", "h"}}, "sys", "bob on box"},
      {"HOST alone", {{"USER", "bob"}, {"HOST", "h"}}, "sys", "bob on h"},
      {"the system's name when none is exported", {{"USER", "bob"}}, "sys", "bob on sys"},
      {"nothing at all", {}, std::nullopt, "user on desktop"},
      {"an empty system name is none", {}, "", "user on desktop"},
      {"a value that is not UTF-8 counts as unset",
       {{"USERNAME", bad}, {"USER", "bob"}, {"COMPUTERNAME", bad}, {"HOSTNAME", "box"}},
       "sys",
       "bob on box"},
      {"every value unusable", {{"USERNAME", bad}, {"USER", bad}, {"COMPUTERNAME", bad}}, bad, "user on desktop"},
      {"UTF-8 kept as it is",
       {{"USER", "z\xC3\xB6\xC3\xA9"}, {"HOST", "caf\xC3\xA9"}},
       std::nullopt,
       "z\xC3\xB6\xC3\xA9 on caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is copied so that the lambda owns its own optional rather than referring into the
    // case array.
    auto host = c.system_host;
    EXPECT_EQ(device_label(env_of(c.env), [host] { return host; }), c.label);
  }
}

// Runs against the real machine: the name must be found and must not be empty.
TEST(DeviceLabel, TheSystemKnowsItsName) {
  auto name = system_host_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

// The fakes behind a setup step. The shell is never destroyed: the tasks the
// step starts hold it for the life of the process, as the real shell is.
struct SetupRig {
  FakeShell& shell = *new FakeShell;
  testing::TempDir data;
  std::shared_ptr<testing::FakeTrayHost> tray = std::make_shared<testing::FakeTrayHost>();
  std::shared_ptr<testing::FakeHotkeys> hotkeys = std::make_shared<testing::FakeHotkeys>();
  testing::FakeKeyboards keyboards;
  std::shared_ptr<testing::FakeAudioHost> audio = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeAudioDevice> mic;
  std::shared_ptr<auth::TokenStore> token_store =
      std::make_shared<auth::CredentialTokenStore>(std::make_shared<testing::MemoryVault>());
  settings::Settings settings;
  // Left empty, open_hotkeys hands out the FakeHotkeys. When set, its stored result is returned
  // instead, which is how a missing hot key service is simulated.
  std::optional<Result<std::shared_ptr<platform::GlobalHotkeys>>> hotkeys_open;

  SetupRig(bool main_window = true) {
    // Setup creates and sweeps the "tmp" folder under this directory, which sits inside the
    // throwaway TempDir.
    shell.data_dir = data.path() / "app.murmo.desktop";
    if (main_window) {
      platform::WindowConfig main;
      main.label = "main";
      main.visible = false;
      shell.add_window(main);
    }
    testing::FakeDeviceSpec spec;
    spec.name = "Setup Microphone";
    // The fake microphone offers mono 16000 Hz float samples.
    spec.config = platform::InputConfig{1, 16000, platform::SampleFormat::F32};
    // Primes at once: a recording the chord starts outlives its test, and an
    // unprimed one would log its priming warning into a later test's capture.
    spec.on_play.push_back(testing::FakeBlock{});
    mic = audio->add_device(std::move(spec));
    // Made the default so that a recording started by the chord opens this device.
    audio->set_default(mic);
  }

  // HOSTNAME is exported here, so the "sys" returned by host_name is never reached and the label
  // comes out as "ada on desk".
  SetupServices services() {
    SetupServices s;
    s.make_tray_host = [tray = tray] { return tray; };
    if (hotkeys_open) {
      s.open_hotkeys = [opened = *hotkeys_open] { return opened; };
    } else {
      s.open_hotkeys = [h = hotkeys]() -> Result<std::shared_ptr<platform::GlobalHotkeys>> { return h; };
    }
    s.keyboard = keyboards.factory();
    s.audio_host = audio;
    s.env = env_of({{"USER", "ada"}, {"HOSTNAME", "desk"}});
    s.host_name = [] { return std::optional<std::string>("sys"); };
    return s;
  }

  // Each run makes fresh recorder and output channels and moves every capture into setup_app, so a
  // rig can run setup once.
  Result<void> run(std::optional<api::Account> account = std::nullopt) {
    auto [recorder_tx, recorder_rx] = base::channel<recorder::RecorderEvent>();
    auto [output_tx, output_rx] = base::channel<recorder::StateOutput>();
    SetupCaptures captures{
        .account = std::move(account),
        .api = api::SharedApiClient(api::ApiClient("http://127.0.0.1:9")),
        .token_store = token_store,
        .settings = settings,
        .settings_path = data.file("settings.json"),
        .recorder_tx = recorder_tx,
        .recorder_rx = std::move(recorder_rx),
        .output_tx = output_tx,
        .output_rx = std::move(output_rx),
    };
    return setup_app(shell, std::move(captures), services());
  }

  // Returns nullptr until setup has registered an AppState with the shell.
  std::shared_ptr<commands::AppState> state() const { return shell.try_state<commands::AppState>(); }
};

platform::Chord chord(std::string_view text) {
  // Dereferences without checking, so it is only given chords the parser accepts.
  return *hotkey::parse_hotkey_chord(text);
}

std::vector<std::string> messages(const base::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) out.push_back(r.message);
  return out;
}

TEST(SetupApp, BuildsTheStateInOrderAndTheChordStartsARecording) {
  base::log::Capture cap;
  SetupRig rig;
  rig.settings.model = "model-x";
  rig.settings.last_email = "ada@murmo.example";
  const auto tmp = rig.data.path() / "app.murmo.desktop" / "tmp";
  std::filesystem::create_directories(tmp);
  std::ofstream(tmp / "old-0.mp3") << "left from an interrupted upload";
  api::Account account;
  account.user.email = "ada@murmo.example";

  // The leftover "old-0.mp3" written above must be gone afterwards, which shows that setup swept
  // the folder.
  ASSERT_TRUE(rig.run(account).has_value());

  // The segment folder exists and was swept.
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  EXPECT_FALSE(std::filesystem::exists(tmp / "old-0.mp3"));

  auto state = rig.state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->tmp_dir, tmp);
  EXPECT_EQ(state->device_name, "ada on desk");
  EXPECT_EQ(state->settings.get(), rig.settings);
  EXPECT_EQ(state->settings_path, rig.data.file("settings.json"));
  ASSERT_TRUE(state->account.get().has_value());
  EXPECT_EQ(state->account.get()->user.email, "ada@murmo.example");
  EXPECT_EQ(state->token_store, rig.token_store);
  EXPECT_FALSE(state->latest_transcript.get().has_value());
  EXPECT_FALSE(state->latest_toast.get().has_value());
  // The first receiver of the levels is gone: nobody listens until a page subscribes.
  EXPECT_EQ(state->levels.receiver_count(), 0u);
  // Setup registers a PendingOAuthCode when none exists yet.
  EXPECT_NE(rig.shell.try_state<commands::PendingOAuthCode>(), nullptr);

  // Chord bound and kept; the tray built with its menu; closing the main window hides it.
  ASSERT_TRUE(state->hotkey.read()->has_value());
  EXPECT_EQ((*state->hotkey.read())->bound_chord(), "Ctrl+Shift+Semicolon");
  EXPECT_EQ(rig.hotkeys->registered(), (std::vector<platform::Chord>{chord("Ctrl+Shift+Semicolon")}));
  ASSERT_NE(rig.tray->tray(commands::kTrayId), nullptr);
  EXPECT_TRUE(rig.tray->tray(commands::kTrayId)->spec.icon_is_template);
  EXPECT_EQ(rig.shell.tray_host(), rig.tray);
  // Returns true because setup attached the main-window close handler, so the close was prevented.
  EXPECT_TRUE(rig.shell.user_close("main"));

  const std::vector<std::string> expected = {"injector: direct", "registering global hotkey", "hotkey bound",
                                             "global hotkey registered"};
  // Only the four expected messages are kept, in the order they were logged. Unrelated log lines
  // therefore cannot break the order check.
  std::vector<std::string> seen;
  for (const auto& m : messages(cap)) {
    if (std::find(expected.begin(), expected.end(), m) != expected.end()) seen.push_back(m);
  }
  EXPECT_EQ(seen, expected);
  for (const auto& r : cap.records()) {
    if (r.message == "registering global hotkey") {
      EXPECT_EQ(r.target, base::log::target::kCommands);
      EXPECT_EQ(r.field("chord"), "\"Ctrl+Shift+Semicolon\"");
    }
    if (r.message == "injector: direct") {
      EXPECT_EQ(r.target, "murmo_desktop_lib::paste");
    }
  }

  // The chord goes through the forwarder to the running state machine, which
  // opens the default microphone.
  ASSERT_TRUE(rig.hotkeys->fire(chord("Ctrl+Shift+Semicolon"), platform::KeyEdge::Pressed));
  rig.mic->wait_playing();
  EXPECT_EQ(rig.mic->streams_built(), 1);
}

// Pre-registers a record that already holds a code. Setup must keep this same object rather than
// replace it, and the code must still be taken intact.
TEST(SetupApp, AnExistingPendingCodeRecordIsKept) {
  SetupRig rig;
  auto pending = std::make_shared<commands::PendingOAuthCode>();
  pending->begin();
  ASSERT_TRUE(pending->accept("early"));
  ASSERT_TRUE(rig.shell.manage(pending));
  ASSERT_TRUE(rig.run().has_value());
  EXPECT_EQ(rig.shell.try_state<commands::PendingOAuthCode>(), pending);
  EXPECT_EQ(pending->take(), "early");
  EXPECT_FALSE(rig.state()->account.get().has_value());
}

// Covers three failure paths: the chord does not parse, another program holds it, or the service
// cannot open. In each, setup still succeeds and builds the tray, and logs one error whose "err"
// field contains the case's text.
TEST(SetupApp, AChordThatCannotBeBoundIsLoggedAndALaterOneWorks) {
  struct Case {
    const char* name;
    std::string chord;
    bool held_elsewhere;
    bool service_missing;
    std::string err_part;
  } cases[] = {
      {"unparsable", "Ctrl+Nonsense", false, false, "parse chord: "},
      {"held by another program", "Ctrl+Alt+K", true, false, "register chord: "},
      {"no hot key service", "Ctrl+Alt+K", false, true, "cannot open the display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture cap;
    SetupRig rig;
    rig.settings.record_hotkey = c.chord;
    if (c.held_elsewhere) rig.hotkeys->hold_elsewhere(chord(c.chord));
    // fail(...) yields an error Result, which open_hotkeys then returns unchanged.
    if (c.service_missing) rig.hotkeys_open = fail("cannot open the display");

    ASSERT_TRUE(rig.run().has_value());
    ASSERT_NE(rig.tray->tray(commands::kTrayId), nullptr) << "setup went on to the tray";

    bool logged = false;
    for (const auto& r : cap.records()) {
      if (r.message != "failed to register global hotkey") continue;
      logged = true;
      EXPECT_EQ(r.level, base::log::Level::Error);
      EXPECT_EQ(r.target, base::log::target::kCommands);
      EXPECT_NE(r.field("err").value_or("").find(c.err_part), std::string::npos) << r.field("err").value_or("");
    }
    EXPECT_TRUE(logged);
    const auto seen = messages(cap);
    // A failed bind never also logs success.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "global hotkey registered"), 0);

    // The binder is kept without a chord; a valid chord bound later reaches the recorder.
    auto state = rig.state();
    ASSERT_TRUE(state->hotkey.read()->has_value());
    // The binder is copied out before rebinding, so the read guard is not held while bind_hotkey
    // runs.
    const hotkey::HotkeyBinder binder = **state->hotkey.read();
    EXPECT_EQ(binder.bound_chord(), std::nullopt);
    // With no hot key service there is nothing to bind later, so only the first two cases try a
    // second chord.
    if (c.service_missing) continue;
    ASSERT_TRUE(hotkey::bind_hotkey(binder, "Ctrl+Shift+F9").has_value());
    ASSERT_TRUE(rig.hotkeys->fire(chord("Ctrl+Shift+F9"), platform::KeyEdge::Pressed));
    rig.mic->wait_playing();
  }
}

TEST(SetupApp, AFailedSchemeRegistrationOrAMissingMainWindowIsNoFailure) {
  {
    SetupRig rig;
    // A failed scheme registration is non-fatal: setup still returns success and goes on to build
    // the tray.
    rig.shell.fail(FakeShell::Call::DeepLinkRegister, true);
    ASSERT_TRUE(rig.run().has_value());
    EXPECT_NE(rig.tray->tray(commands::kTrayId), nullptr);
  }
  {
    // Without a "main" window setup still builds both the tray and the state.
    SetupRig rig(/*main_window=*/false);
    ASSERT_TRUE(rig.run().has_value());
    EXPECT_NE(rig.tray->tray(commands::kTrayId), nullptr);
    EXPECT_NE(rig.state(), nullptr);
  }
}

TEST(SetupApp, ATrayThatCannotBeBuiltFailsTheStepWithItsCause) {
  struct Case {
    const char* name;
    bool fail_build;
    const char* outer;
  } cases[] = {
      {"icon", true, "build tray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    // When the tray build fails, setup returns "build tray" with the underlying error as its
    // cause, and no tray is registered.
    rig.tray->fail_build(c.fail_build);
    auto done = rig.run();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), c.outer);
    EXPECT_NE(done.error().cause(), nullptr) << "the cause travels with the error";
    EXPECT_EQ(rig.tray->tray(commands::kTrayId), nullptr);
    // The steps after the tray are skipped: closing the main window is not prevented.
    EXPECT_FALSE(rig.shell.user_close("main"));
  }
}

}  // namespace
}  // namespace murmo::app
