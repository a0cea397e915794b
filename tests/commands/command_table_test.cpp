/*
 * Tests the command table through CommandRig. Each of the 29 names must be handled and run inline
 * on the calling thread or elsewhere, as kTable says. With no state registered, each state-taking
 * command must fail naming its state parameter. Other tests cover names that are not handled and
 * argument checks that fail before any side effect. They also cover the recording commands' events
 * and each inline command's answers and errors, using temporary folders, a fake audio host and the
 * rig's pending OAuth code.
 */
#include "commands/command_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hotkey/chord.h"
#include "platform/audio_host.h"
#include "support/command_rig.h"
#include "support/fake_audio_host.h"

namespace murmo::commands {
namespace {

using recorder::RecorderEvent;
using testing::CommandRig;
using Json = nlohmann::json;

// One row per command: whether its body answers on the calling thread, and which parameter the
// error names when no state is registered.
struct TableEntry {
  const char* name;
  bool inline_body;
  const char* state_param;  // the parameter the missing-state error names, or none
};

// The 29 commands; the ui bodies (toasts, levels, popover) answer on their own terms.
const TableEntry kTable[] = {
    {"login", false, "data"},
    {"verify_two_factor", false, "data"},
    {"logout", false, "data"},
    {"register", false, "data"},
    {"oauth_start", false, "data"},
    {"oauth_exchange", false, "data"},
    {"peek_pending_oauth_code", true, "state"},
    {"oauth_cancel", true, "state"},
    {"get_account", false, "data"},
    {"refresh_account", false, "data"},
    {"get_settings", true, "data"},
    {"update_settings", false, "data"},
    {"list_input_devices", true, "host"},
    {"start_recording", true, "data"},
    {"stop_recording", true, "data"},
    {"cancel_recording", true, "data"},
    {"open_logs_folder", true, nullptr},
    {"validate_hotkey", true, nullptr},
    {"get_latest_transcript", true, "data"},
    {"check_for_update", false, "data"},
    {"show_toast", false, nullptr},
    {"get_latest_toast", true, nullptr},
    {"subscribe_levels", false, nullptr},
    {"unsubscribe_levels", true, nullptr},
    {"pause_recording", true, "data"},
    {"resume_recording", true, "data"},
    {"sweep_tmp", true, "data"},
    {"show_waveform_popover", false, nullptr},
    {"hide_waveform_popover", false, nullptr},
};

TEST(CommandTable, EveryNameIsTakenAndRunsWhereTheTableSays) {
  // register_state = false leaves the app state unregistered, so the state-taking bodies fail up
  // front.
  CommandRig rig({.binder = true, .register_state = false});
  // Keeps open_logs_folder inside the test directory, since it takes no state and so runs in full.
  rig.shell.local_data_dir = rig.dir.path() / "local";
  // Pins the count, so the loop covers all 29 commands.
  ASSERT_EQ(std::size(kTable), 29u);
  for (const auto& entry : kTable) {
    SCOPED_TRACE(entry.name);
    bool handled = false;
    // handled reports whether the name matched at all, separately from whether the body succeeded.
    auto answer = rig.call(entry.name, nlohmann::json::object(), &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer.answered);
    // Inline bodies answer on the test thread; the others answer from another thread.
    if (entry.inline_body)
      EXPECT_EQ(answer.thread, std::this_thread::get_id());
    else
      EXPECT_NE(answer.thread, std::this_thread::get_id());
    // Before the setup step has run, a body that takes the state gets the shell's error.
    if (entry.state_param != nullptr) {
      ASSERT_TRUE(answer.error.has_value());
      EXPECT_EQ(*answer.error,
                fmt::format("no state registered for `{}` of command `{}`", entry.state_param, entry.name));
    }
  }
}

TEST(CommandTable, NamesOutsideTheTableAreNotHandled) {
  CommandRig rig;
  for (const char* name :
       {"Login", "LOGIN", "get_settings ", "getSettings", "log_in", "", "shell:window|hide", "unsubscribe_level"}) {
    SCOPED_TRACE(name);
    bool handled = true;
    auto answer = rig.call(name, nlohmann::json::object(), &handled);
    // An unhandled name gets no answer and leaves no trace in emitted events, recorder events or
    // the settings file.
    EXPECT_FALSE(handled);
    EXPECT_FALSE(answer.answered);
  }
  EXPECT_TRUE(rig.shell.emits().empty());
  EXPECT_TRUE(rig.recorder_events().empty());
  EXPECT_TRUE(rig.settings_file().is_null());
}

TEST(CommandTable, ArgumentsAreCheckedBeforeTheBodyRuns) {
  CommandRig rig;
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* error;
  } cases[] = {
      {"login", {{"email", "a@b.example"}}, "invalid argument `password` of command `login`: missing"},
      {"login", {{"email", 5}, {"password", "p"}}, "invalid argument `email` of command `login`: expected a string"},
      {"login", {{"Email", "a"}, {"password", "p"}}, "invalid argument `email` of command `login`: missing"},
      {"verify_two_factor",
       {{"email", "e"}, {"challenge", "c"}, {"method", "totp"}},
       "invalid argument `code` of command `verify_two_factor`: missing"},
      {"register", {{"email", "e"}, {"password", "p"}}, "invalid argument `name` of command `register`: missing"},
      {"oauth_start", Json::object(), "invalid argument `provider` of command `oauth_start`: missing"},
      {"oauth_exchange", {{"code", nullptr}}, "invalid argument `code` of command `oauth_exchange`: expected a string"},
      {"validate_hotkey", Json::object(), "invalid argument `chord` of command `validate_hotkey`: missing"},
      {"update_settings", Json::object(), "invalid argument `patch` of command `update_settings`: missing"},
      {"update_settings",
       {{"patch", "x"}},
       "invalid argument `patch` of command `update_settings`: invalid type: string \"x\", expected struct "
       "SettingsPatch"},
      {"update_settings",
       {{"patch", Json::array({"u", "Alt+F1"})}},
       "invalid argument `patch` of command `update_settings`: invalid type: sequence, expected struct "
       "SettingsPatch"},
      {"update_settings",
       {{"patch", {{"autostart", "yes"}}}},
       "invalid argument `patch` of command `update_settings`: invalid type: string \"yes\", expected a boolean"},
      {"update_settings",
       {{"patch", {{"input_device", 3}}}},
       "invalid argument `patch` of command `update_settings`: invalid type: integer `3`, expected a string"},
  };
  // Each error names the argument and the command. A key in the wrong case counts as missing, and
  // a patch of the wrong shape names what it got and what it expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    auto answer = rig.call(c.command, c.args);
    ASSERT_TRUE(answer.answered);
    // A command that resolved shows its value in the text, so a missing error is visible in the
    // failure message.
    EXPECT_EQ(answer.error.value_or("<resolved " + answer.value.value_or("") + ">"), c.error);
  }
  // The checks ran before any body: no request, no settings write, no hotkey call.
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_TRUE(rig.settings_file().is_null());
  EXPECT_TRUE(rig.hotkeys->calls().empty());
}

TEST(CommandTable, ExtraKeysAreIgnored) {
  CommandRig rig;
  // "Chord" differs in case from "chord", so it is just another ignored key.
  auto answer = rig.call("validate_hotkey", {{"chord", "Ctrl+Alt+K"}, {"extra", 1}, {"Chord", 5}});
  EXPECT_EQ(answer.value, "null");
}

TEST(RecordingCommands, EachSendsItsEventAndStartAndStopBothToggle) {
  struct Case {
    const char* command;
    RecorderEvent event;
  } cases[] = {
      {"start_recording", RecorderEvent::ToggleRecording{}}, {"stop_recording", RecorderEvent::ToggleRecording{}},
      {"cancel_recording", RecorderEvent::Cancel{}},         {"pause_recording", RecorderEvent::Pause{}},
      {"resume_recording", RecorderEvent::Resume{}},
  };
  // One rig serves all cases; each check sees only the single event its own call sent.
  CommandRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = rig.call(c.command);
    EXPECT_EQ(answer.value, "null");
    // Start and stop both send ToggleRecording.
    EXPECT_EQ(rig.recorder_events(), (std::vector<RecorderEvent>{c.event}));
  }
  // The state machine has ended: its receiver is gone.
  { auto gone = std::move(rig.events); }
  // With the receiver destroyed, every recording command answers "channel closed".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(rig.call(c.command).error, "channel closed");
  }
}

TEST(InlineCommands, PeekTakesTheParkedCodeOnce) {
  CommandRig rig;
  EXPECT_EQ(rig.call("peek_pending_oauth_code").value, "null");
  rig.pending->begin();
  // The quote checks that the answer is JSON-encoded.
  ASSERT_TRUE(rig.pending->accept("abc\"d"));
  EXPECT_EQ(rig.call("peek_pending_oauth_code").value, R"("abc\"d")");
  // The peek took the code, so the next peek is null.
  EXPECT_EQ(rig.call("peek_pending_oauth_code").value, "null");
}

TEST(InlineCommands, OAuthCancelEndsTheBrowserSignInUntilTheNextStart) {
  CommandRig rig;
  // With nothing pending, cancel still succeeds.
  EXPECT_EQ(rig.call("oauth_cancel").value, "null");
  rig.pending->begin();
  ASSERT_TRUE(rig.pending->accept("abc"));
  EXPECT_EQ(rig.call("oauth_cancel").value, "null");
  EXPECT_EQ(rig.call("peek_pending_oauth_code").value, "null");
  // After cancel, no code, claim or error is accepted until begin() runs again.
  EXPECT_FALSE(rig.pending->claim("abc"));
  EXPECT_FALSE(rig.pending->accept("def"));
  EXPECT_FALSE(rig.pending->accept_error());
  rig.pending->begin();
  EXPECT_TRUE(rig.pending->accept("def"));
}

TEST(InlineCommands, LatestTranscriptStaysUntilReplaced) {
  CommandRig rig;
  EXPECT_EQ(rig.call("get_latest_transcript").value, "null");
  rig.state->latest_transcript.set("hello \"world\"");
  // Reading does not clear the transcript: two reads give the same text.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.call("get_latest_transcript").json(), "hello \"world\"");
  rig.state->latest_transcript.set("next");
  EXPECT_EQ(rig.call("get_latest_transcript").json(), "next");
}

TEST(InlineCommands, GetSettingsAnswersTheSettingsInMemory) {
  CommandRig rig;
  rig.state->settings.write()->input_device = "USB Mic";
  auto answer = rig.call("get_settings");
  auto json = answer.json();
  EXPECT_EQ(json["input_device"], "USB Mic");
  EXPECT_EQ(json["record_hotkey"], "Ctrl+Shift+Semicolon");
  // The answer has six fields, and record_hotkey shows its default.
  EXPECT_EQ(json.size(), 6u);
}

TEST(InlineCommands, ValidateHotkeyChecksWithoutBindingOrSaving) {
  CommandRig rig;
  struct Case {
    const char* chord;
    bool ok;
  } cases[] = {{"Ctrl+Shift+Semicolon", true}, {"Alt+F4", true}, {"", false}, {"Ctrl+Nope", false}, {"Ctrl+", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    auto answer = rig.call("validate_hotkey", {{"chord", c.chord}});
    if (c.ok) {
      EXPECT_EQ(answer.value, "null");
    } else {
      ASSERT_TRUE(answer.error);
      auto parsed = hotkey::parse_hotkey_chord(c.chord);
      ASSERT_FALSE(parsed);
      // The error text is exactly what parse_hotkey_chord reports.
      EXPECT_EQ(*answer.error, parsed.error().message());
    }
  }
  // Validation neither binds a hotkey nor writes settings.
  EXPECT_TRUE(rig.hotkeys->calls().empty());
  EXPECT_TRUE(rig.settings_file().is_null());
}

TEST(InlineCommands, SweepTmpCountsAndEmptiesTheFolder) {
  CommandRig rig;
  // With no folder, the sweep still succeeds and answers 0.
  EXPECT_EQ(rig.call("sweep_tmp").value, "0");  // no folder yet
  std::filesystem::create_directories(rig.state->tmp_dir);
  { std::ofstream(rig.state->tmp_dir / "a-0.mp3") << std::string(1000, 'x'); }
  { std::ofstream(rig.state->tmp_dir / "a-1.mp3") << std::string(234, 'y'); }
  // 1000 + 234 = 1234: the answer is the total number of bytes removed.
  EXPECT_EQ(rig.call("sweep_tmp").value, "1234");
  EXPECT_TRUE(std::filesystem::is_empty(rig.state->tmp_dir));
  // A folder that cannot be listed answers the system's text.
  std::filesystem::remove(rig.state->tmp_dir);
  { std::ofstream(rig.state->tmp_dir) << "a file"; }
  // A file now stands where the folder was, so listing it fails.
  auto answer = rig.call("sweep_tmp");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(*answer.error, "Not a directory");
}

TEST(InlineCommands, ListInputDevicesReadsTheRegisteredHost) {
  using testing::FakeAudioDevice;
  using testing::FakeDeviceSpec;
  struct Case {
    const char* name;
    std::vector<FakeDeviceSpec> devices;
    std::optional<std::size_t> default_index;
    std::string expected;
    bool listing_fails = false;
  };
  // Builds a device spec; a missing name or config makes the device unreadable.
  auto dev = [](std::optional<std::string> name, std::optional<platform::InputConfig> config) {
    FakeDeviceSpec spec;
    spec.name = std::move(name);
    spec.config = config;
    return spec;
  };
  const platform::InputConfig mono48{1, 48000, platform::SampleFormat::F32};
  const platform::InputConfig stereo44{2, 44100, platform::SampleFormat::I16};
  // Unnamed or unconfigured devices are left out, the default device is marked is_default, and a
  // failed listing answers an empty list rather than an error.
  const Case cases[] = {
      {"no microphones", {}, std::nullopt, "[]"},
      {"default marked",
       {dev("Built-in", mono48), dev("USB", stereo44)},
       1,
       R"([{"name":"Built-in","is_default":false,"default_sample_rate":48000,"channels":1},)"
       R"({"name":"USB","is_default":true,"default_sample_rate":44100,"channels":2}])"},
      {"no default device",
       {dev("Built-in", mono48)},
       std::nullopt,
       R"([{"name":"Built-in","is_default":false,"default_sample_rate":48000,"channels":1}])"},
      {"unreadable devices left out",
       {dev(std::nullopt, mono48), dev("NoConfig", std::nullopt), dev("Ok", mono48)},
       std::nullopt,
       R"([{"name":"Ok","is_default":false,"default_sample_rate":48000,"channels":1}])"},
      {"default without a readable name",
       {dev(std::nullopt, mono48), dev("", mono48)},
       0,
       R"([{"name":"","is_default":true,"default_sample_rate":48000,"channels":1}])"},
      {"enumeration fails", {dev("Built-in", mono48)}, 0, "[]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    // A fresh host per case, registered as the AudioHost that the command reads.
    auto host = std::make_shared<testing::FakeAudioHost>();
    std::vector<std::shared_ptr<FakeAudioDevice>> devices;
    for (const auto& spec : c.devices) devices.push_back(host->add_device(spec));
    // default_index points into this case's devices. In the unreadable-name case the default is
    // the unnamed device, yet the empty-named entry comes out marked as default.
    if (c.default_index) host->set_default(devices[*c.default_index]);
    host->fail_listing(c.listing_fails);
    ASSERT_TRUE(rig.shell.manage<platform::AudioHost>(host));
    EXPECT_EQ(rig.call("list_input_devices").value, c.expected);
  }
}

TEST(InlineCommands, OpenLogsFolderCreatesItAndHandsItToTheOpener) {
  CommandRig rig;
  // open_logs_folder creates logs under local_data_dir.
  rig.shell.local_data_dir = rig.dir.path() / "local" / "app.murmo.desktop";
  auto answer = rig.call("open_logs_folder");
  EXPECT_EQ(answer.value, "null");
  const auto logs = rig.shell.local_data_dir / "logs";
  // The folder is created, handed to the opener as a string, and left empty.
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(rig.shell.opened_folders(), (std::vector<std::string>{logs.string()}));
  EXPECT_TRUE(std::filesystem::is_empty(logs));

  // A file where the folder should be: the system's text, nothing opened.
  CommandRig blocked;
  // A file stands where local_data_dir should be a folder, so creating logs under it fails with
  // the system's text and error number.
  blocked.shell.local_data_dir = blocked.dir.path() / "file";
  { std::ofstream(blocked.shell.local_data_dir) << "x"; }
  auto refused = blocked.call("open_logs_folder");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(*refused.error, "Not a directory (os error 20)");
  EXPECT_TRUE(blocked.shell.opened_folders().empty());
}

}  // namespace
}  // namespace murmo::commands
