// The user's settings file: read once at start-up, written back only by
// save_settings (atomically, through a fresh temporary file). Plain values; callers
// serialise saves behind the settings' write lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/build_config.h"
#include "base/json.h"
#include "base/result.h"

namespace murmo::settings {

struct Settings {
  std::string api_base_url = base::build::kServiceOrigin;
  std::string record_hotkey = "Ctrl+Shift+Semicolon";
  std::optional<std::string> input_device;
  bool autostart = false;
  std::optional<std::string> last_email;
  std::string model = "whisper-large-v3-turbo";

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

struct LoadedSettings {
  Settings settings;
  std::filesystem::path path;
};

// $XDG_CONFIG_HOME/murmo/settings.json, or settings.json in the private
// fallback folder when the user's config or data folder cannot be resolved;
// empty (and a warning) when that folder is not private either.
std::filesystem::path settings_path();

// Never fails: a missing file gives the defaults quietly, an unreadable or
// corrupt one the defaults with a warning. Touches nothing on disk.
LoadedSettings load_settings();
// The same for a given path.
Settings read_settings_file(const std::filesystem::path& path);

// Removes the temporary files that saves cut off before their rename left
// beside the file (regular files of that name pattern only). Start-up calls
// it once it knows it is the only instance, so no save is under way.
void remove_save_leftovers(const std::filesystem::path& path);

// Creates the folders, writes a new uniquely named file beside the file (with
// the file's permission bits) and renames it over the file. The error is the
// system's, "<message> (os error <n>)".
Result<void> save_settings(const Settings& settings, const std::filesystem::path& path);

// Compact JSON of all six keys in order; nothing as null. For the pages.
std::string serialize_settings(Settings settings);

// Accepts the object form (unknown keys skipped, absent keys default) and the
// array form in declaration order.
base::json::Status read_value(const base::json::Value& v, Settings& out);

}  // namespace murmo::settings
