// The settings screen's commands: get_settings and validate_hotkey (inline,
// on the calling thread) and update_settings (a task on a runtime worker),
// which applies a patch, saves it, switches start at login, rebinds the chord
// and rebuilds the service client.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/app_state.h"
#include "platform/shell.h"
#include "settings/settings.h"

namespace murmo::commands {

// The fields a patch may change; absent (and, except input_device, null) keeps.
struct SettingsPatch {
  std::optional<std::string> api_base_url;
  std::optional<std::string> record_hotkey;
  std::optional<std::optional<std::string>> input_device;  // holds none: back to the default input
  std::optional<bool> autostart;
  std::optional<std::string> model;
};

// An object only (unknown keys skipped); named "struct SettingsPatch".
base::json::Status read_value(const base::json::Value& v, SettingsPatch& out);

// The settings with the patch applied, or the chord parser's message; `current` is not touched.
Result<settings::Settings> apply_patch(const settings::Settings& current, const SettingsPatch& patch);

// The whole update on `state`; the shell switches start at login. Answers the
// settings' JSON or the error text.
Result<std::string> update_settings(platform::Shell& shell, AppState& state, const SettingsPatch& patch);

void get_settings_command(const platform::CommandCall& call);
void validate_hotkey_command(const platform::CommandCall& call);
void update_settings_command(const platform::CommandCall& call);

}  // namespace murmo::commands
