/*
 * Handles the settings screen. A JSON patch is read into SettingsPatch and applied to a copy of
 * the current settings, then stored and saved under the settings write lock. After that, start at
 * login is switched, the hotkey is rebound when a binder exists, and the API client is rebuilt
 * with the new base URL but the old token. The answer is the updated settings' JSON.
 */
#include "commands/settings_update.h"

#include <fmt/format.h>

#include "api/client.h"
#include "commands/app_state.h"
#include "hotkey/binder.h"
#include "hotkey/chord.h"

namespace murmo::commands {

base::json::Status read_value(const base::json::Value& v, SettingsPatch& out) {
  // Expects an object with the five patch fields; an absent key leaves its member empty.
  base::json::RecordReader r(v, "SettingsPatch", 5);
  r.objects_only();
  r.field("api_base_url", out.api_base_url);
  r.field("record_hotkey", out.record_hotkey);
  // Present and null means "back to none", unlike absent.
  r.field("input_device", out.input_device,
          [](const base::json::Value& value, std::optional<std::optional<std::string>>& o) {
            // A JSON null reads as an empty device, so o ends up present but empty:
            // {"input_device": null} clears the device, while leaving the key out keeps it.
            std::optional<std::string> device;
            if (auto f = base::json::read_value(value, device); !f.ok()) return f;
            o = std::move(device);
            return base::json::Status();
          });
  r.field("autostart", out.autostart);
  r.field("model", out.model);
  return r.finish();
}

Result<settings::Settings> apply_patch(const settings::Settings& current, const SettingsPatch& patch) {
  settings::Settings next = current;
  if (patch.api_base_url) next.api_base_url = *patch.api_base_url;
  if (patch.record_hotkey) {
    // The chord is parsed only to validate it, and the text is stored as given. An invalid chord
    // returns the parser's error and the copy is dropped.
    if (auto chord = hotkey::parse_hotkey_chord(*patch.record_hotkey); !chord) return std::unexpected(chord.error());
    next.record_hotkey = *patch.record_hotkey;
  }
  if (patch.input_device) next.input_device = *patch.input_device;
  if (patch.autostart) next.autostart = *patch.autostart;
  if (patch.model) next.model = *patch.model;
  return next;
}

Result<std::string> update_settings(platform::Shell& shell, AppState& state, const SettingsPatch& patch) {
  settings::Settings updated;
  {
    auto settings = state.settings.write();
    // Applied to a copy first: a rejected chord leaves nothing half changed.
    auto next = apply_patch(*settings, patch);
    if (!next) return std::unexpected(next.error());
    *settings = std::move(*next);
    // The save runs under the write lock, so no other writer can change the settings between the
    // apply and the save.
    if (auto saved = settings::save_settings(*settings, state.settings_path); !saved)
      return std::unexpected(saved.error());
    // A copy is kept so the steps below run without holding the lock.
    updated = *settings;
  }

  // The stored flag is only worth something if the login entry follows it.
  if (patch.autostart) {
    auto switched = *patch.autostart ? shell.autostart_enable() : shell.autostart_disable();
    // By this point the new settings are stored and saved; an error here returns without reverting
    // them.
    if (!switched) return fail(fmt::format("autostart failed: {}", switched.error().message()));
  }

  {
    auto binder = state.hotkey.read();
    if (*binder) {
      // Also binds at once when the start-up bind had failed and nothing is bound.
      if (auto bound = hotkey::bind_hotkey(**binder, updated.record_hotkey); !bound)
        return fail(fmt::format("rebind failed: {}", bound.error().message()));
    }
  }

  // Built before the client lock is taken, so the lock is held only to copy the token and swap the
  // client. This happens on every update, even when the base URL did not change.
  api::ApiClient fresh(updated.api_base_url);
  {
    auto client = state.api.lock();
    fresh.token = client->token;
    *client = std::move(fresh);
  }
  return settings::serialize_settings(updated);
}

void get_settings_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  call.resolve(settings::serialize_settings((*data)->settings.get()));
}

void validate_hotkey_command(const platform::CommandCall& call) {
  auto chord = call.string_arg("chord");
  if (!chord) return call.reject(chord.error().message());
  if (auto parsed = hotkey::parse_hotkey_chord(*chord); !parsed) return call.reject(parsed.error().message());
  call.resolve_null();
}

void update_settings_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  auto value = call.json_arg("patch");
  if (!value) return call.reject(value.error().message());
  auto patch = base::json::read_parsed<SettingsPatch>(*value);
  // A decode error is wrapped so that its message names the patch argument.
  if (!patch) return call.reject(call.invalid_arg("patch", patch.error().message()).message());
  auto answer = update_settings(call.shell(), **data, *patch);
  if (!answer) return call.reject(answer.error().message());
  call.resolve(std::move(*answer));
}

}  // namespace murmo::commands
