/*
 * Tests the update_settings command through a CommandRig: each call sends a JSON patch, then the
 * test checks the answer, the saved settings file, the settings in memory, the chords the rig's
 * fake hotkeys registered and the API client snapshot. Together the tests fix the order the
 * command keeps. It checks the whole patch first, so a bad chord rejects everything. It then
 * applies the patch in memory, saves the file, rebinds the saved chord and finally rebuilds the
 * client. A failure at one step keeps the earlier steps and skips the later ones.
 */
#include "commands/settings_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hotkey/binder.h"
#include "hotkey/chord.h"
#include "support/command_rig.h"

namespace murmo::commands {
namespace {

using testing::CommandRig;
using testing::Reply;
using Json = nlohmann::json;

// Dereferences the parse result unchecked, so it is only for chord texts the tests know parse.
platform::Chord chord(const char* text) {
  return *hotkey::parse_hotkey_chord(text);
}

// The rig with the default chord bound, as after a successful start.
void bind_default(CommandRig& rig) {
  // Leaves exactly one registration in the fake, which is the "first bind" that the later call
  // counts start from.
  ASSERT_TRUE(hotkey::bind_hotkey(**rig.state->hotkey.read(), "Ctrl+Shift+Semicolon"));
}

TEST(SettingsUpdate, ThePatchTable) {
  struct Case {
    const char* name;
    Json patch;
    Json changes;  // keys of the answer (and file) that differ from the starting settings
  };
  // A null keeps the current value for model, record_hotkey and autostart, but for input_device
  // null is a value of its own. In "several", autostart false is missing from changes because it
  // equals the starting value.
  const Case cases[] = {
      {"empty patch", Json::object(), Json::object()},
      {"chord", {{"record_hotkey", "Ctrl+Alt+K"}}, {{"record_hotkey", "Ctrl+Alt+K"}}},
      {"device", {{"input_device", "USB Mic"}}, {{"input_device", "USB Mic"}}},
      {"device back to default", {{"input_device", nullptr}}, {{"input_device", nullptr}}},
      {"model", {{"model", "tiny"}}, {{"model", "tiny"}}},
      {"nulls keep", {{"model", nullptr}, {"record_hotkey", nullptr}, {"autostart", nullptr}}, Json::object()},
      {"unknown keys and last_email ignored", {{"last_email", "x@y"}, {"theme", "dark"}}, Json::object()},
      {"several",
       {{"model", "m2"}, {"autostart", false}, {"input_device", "Mic"}},
       {{"model", "m2"}, {"input_device", "Mic"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    bind_default(rig);
    // A non-default device makes the null patch a visible change, and a set last_email would show
    // if the patched last_email were wrongly applied.
    rig.state->settings.write()->input_device = "Old Mic";
    rig.state->settings.write()->last_email = "me@x.example";
    // Expected is the serialized starting settings with the changes laid over it. For "chord",
    // record_hotkey goes from "Ctrl+Shift+Semicolon" to "Ctrl+Alt+K" and every other key stays.
    Json expected = Json::parse(settings::serialize_settings(rig.state->settings.get()));
    for (const auto& [key, value] : c.changes.items()) expected[key] = value;

    auto answer = rig.call("update_settings", {{"patch", c.patch}});
    ASSERT_TRUE(answer.value) << answer.error.value_or("");
    // The answer, the file and memory must all agree with the same expected object.
    EXPECT_EQ(answer.json(), expected);
    EXPECT_EQ(rig.settings_file(), expected);
    EXPECT_EQ(Json::parse(settings::serialize_settings(rig.state->settings.get())), expected);
    // Every call rebinds the chord now saved.
    EXPECT_EQ(rig.hotkeys->registered(),
              (std::vector<platform::Chord>{chord(expected["record_hotkey"].get<std::string>().c_str())}));
    EXPECT_EQ(rig.hotkeys->calls().size(), 3u);  // the first bind, then unregister and register
  }
}

// The chord is checked before anything is applied, so the valid base URL and model in the same
// patch are dropped too.
TEST(SettingsUpdate, ARejectedChordLeavesEverythingAsItWas) {
  CommandRig rig;
  bind_default(rig);
  const std::string old_base = rig.state->settings.get().api_base_url;
  auto answer = rig.call(
      "update_settings",
      {{"patch", {{"api_base_url", "http://elsewhere.example"}, {"record_hotkey", "Ctrl+Nope"}, {"model", "m"}}}});
  ASSERT_TRUE(answer.error);
  // The answer carries the parser's own message word for word.
  EXPECT_EQ(*answer.error, hotkey::parse_hotkey_chord("Ctrl+Nope").error().message());
  // A null file means the settings were never written.
  EXPECT_TRUE(rig.settings_file().is_null());
  // Not half applied: neither the base URL nor the model changed in memory.
  EXPECT_EQ(rig.state->settings.get().api_base_url, old_base);
  EXPECT_EQ(rig.state->settings.get().model, "whisper-large-v3-turbo");
  // Only the bind from bind_default: no unregister or register was attempted.
  EXPECT_EQ(rig.hotkeys->calls().size(), 1u);
  EXPECT_EQ(rig.state->api.snapshot().base_url, old_base);
}

// A save failure comes after the in-memory update, so the new model stays while the file and the
// hotkey are not touched.
TEST(SettingsUpdate, AFailedSaveKeepsTheValuesInMemoryOnly) {
  CommandRig rig;
  bind_default(rig);
  // A file where the settings folder should be.
  std::filesystem::create_directories(rig.state->settings_path.parent_path().parent_path());
  { std::ofstream(rig.state->settings_path.parent_path()) << "x"; }
  auto answer = rig.call("update_settings", {{"patch", {{"model", "m"}}}});
  ASSERT_TRUE(answer.error);
  // Only the OS error suffix is matched, as the text before it depends on the path.
  EXPECT_TRUE(answer.error->ends_with("(os error 20)")) << *answer.error;
  EXPECT_EQ(rig.state->settings.get().model, "m");
  EXPECT_EQ(rig.hotkeys->calls().size(), 1u);
}

// The patch leaves the chord alone, yet every call rebinds, so holding the default chord elsewhere
// makes the re-register fail.
TEST(SettingsUpdate, AChordTheSystemRefusesIsARebindFailureAfterTheSave) {
  CommandRig rig;
  bind_default(rig);
  rig.hotkeys->hold_elsewhere(chord("Ctrl+Shift+Semicolon"));
  const std::string before = rig.state->api.snapshot().base_url;
  auto answer = rig.call("update_settings", {{"patch", {{"autostart", true}, {"api_base_url", "http://new.example"}}}});
  ASSERT_TRUE(answer.error);
  EXPECT_TRUE(answer.error->starts_with("rebind failed: register chord: ")) << *answer.error;
  // The file already holds the patch, because the save comes before the rebind.
  EXPECT_EQ(rig.settings_file()["autostart"], true);
  EXPECT_EQ(rig.state->api.snapshot().base_url, before);  // the client is not rebuilt
}

// Without bind_default the binder holds no chord, and a valid chord patch is registered straight
// away.
TEST(SettingsUpdate, WithNothingBoundAValidChordIsBoundAtOnce) {
  CommandRig rig;  // the binder exists, but the start-up bind failed
  ASSERT_EQ((*rig.state->hotkey.read())->bound_chord(), std::nullopt);
  auto answer = rig.call("update_settings", {{"patch", {{"record_hotkey", "Ctrl+Alt+K"}}}});
  ASSERT_TRUE(answer.value) << answer.error.value_or("");
  EXPECT_EQ((*rig.state->hotkey.read())->bound_chord(), "Ctrl+Alt+K");
  EXPECT_EQ(rig.hotkeys->registered(), (std::vector<platform::Chord>{chord("Ctrl+Alt+K")}));

  // A refused register still reports a rebind failure after the chord has been saved to the file.
  CommandRig still_held;
  still_held.hotkeys->hold_elsewhere(chord("Ctrl+Alt+K"));
  auto refused = still_held.call("update_settings", {{"patch", {{"record_hotkey", "Ctrl+Alt+K"}}}});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->starts_with("rebind failed: register chord: ")) << *refused.error;
  EXPECT_EQ(still_held.settings_file()["record_hotkey"], "Ctrl+Alt+K");

  // With no binder the chord is only saved, and the fake records no calls at all.
  CommandRig no_binder({.binder = false});
  EXPECT_TRUE(no_binder.call("update_settings", {{"patch", {{"record_hotkey", "Ctrl+Alt+K"}}}}).value);
  EXPECT_TRUE(no_binder.hotkeys->calls().empty());
}

// The login entry follows the autostart value, and a patch without autostart leaves it alone. Each
// value_or default is the opposite of the expected value, so a missing answer fails the check.
TEST(SettingsUpdate, AutostartSwitchesTheLoginEntry) {
  CommandRig rig;
  bind_default(rig);
  EXPECT_TRUE(rig.call("update_settings", {{"patch", {{"autostart", true}}}}).value);
  EXPECT_EQ(rig.shell.autostart_is_enabled().value_or(false), true);
  EXPECT_TRUE(rig.call("update_settings", {{"patch", {{"model", "x"}}}}).value);
  EXPECT_EQ(rig.shell.autostart_is_enabled().value_or(false), true);
  EXPECT_TRUE(rig.call("update_settings", {{"patch", {{"autostart", false}}}}).value);
  EXPECT_EQ(rig.shell.autostart_is_enabled().value_or(true), false);
  EXPECT_EQ(rig.settings_file()["autostart"], false);
}

TEST(SettingsUpdate, TheClientIsRebuiltWithItsTokenCarriedOver) {
  // Declared before the rig so that it is destroyed after it.
  testing::TestHttpServer other;  // outlives the rig's client
  CommandRig rig;
  const char me[] =
      R"({"user":{"id":1,"name":"A","email":"a@x"},"plan":{},)"
      R"("usage":{"free_seconds_used_this_month":0,"free_seconds_allowance":0,"remaining_free_seconds":0}})";
  // The smallest /api/me body that refresh_account accepts.
  other.script("/api/me", {Reply::json(200, me)});
  rig.sign_in_locally("tok");
  // Moving the base URL rebuilds the client while keeping its token. The next refresh then goes to
  // the other server with the same bearer, and the rig's own server sees none.
  EXPECT_TRUE(rig.call("update_settings", {{"patch", {{"api_base_url", other.url("")}}}}).value);
  EXPECT_TRUE(rig.call("refresh_account").value);
  ASSERT_EQ(other.count("/api/me"), 1u);
  EXPECT_EQ(other.requests()[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(rig.server.count("/api/me"), 0u);

  // Signed out stays signed out: the next fetch fails without a request.
  CommandRig out;
  // Even an empty patch rebuilds the client, and a client with no token stays without one.
  EXPECT_TRUE(out.call("update_settings", {{"patch", Json::object()}}).value);
  EXPECT_EQ(out.state->api.snapshot().token, std::nullopt);
  // The signed-out refresh fails locally with the unauthorized text, and the server gets no
  // request.
  EXPECT_EQ(out.call("refresh_account").error, "unauthorized \xE2\x80\x94 please sign in again");
  EXPECT_TRUE(out.server.requests().empty());
}

}  // namespace
}  // namespace murmo::commands
