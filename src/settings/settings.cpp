/*
 * Locates, reads and writes the settings JSON. kSettingsFields is the single field table behind
 * both read_value and serialize_settings, so key names and their order are defined once. Loading
 * falls back to default Settings at each failing step: an unreadable file, invalid UTF-8 or bad
 * JSON. save_settings writes a temporary file beside the target and renames it over the target,
 * carrying over the old file's permission bits.
 */
#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/utf8.h"
#include "platform/folders.h"

namespace murmo::settings {
namespace {

// Wraps the OS error text for an errno code into an Error; used for both failed reads and failed
// saves.
Error os_error(int code) {
  return Error(base::files::os_error_text(code));
}

// Every key may be absent (it keeps its default); none may occur twice, known or not.
// clang-format off
constexpr auto kSettingsFields = base::json::every_key_once(base::json::record<Settings>("Settings",
    base::json::field("api_base_url", &Settings::api_base_url),
    base::json::field("record_hotkey", &Settings::record_hotkey),
    base::json::field("input_device", &Settings::input_device),
    base::json::field("autostart", &Settings::autostart),
    base::json::field("last_email", &Settings::last_email),
    base::json::field("model", &Settings::model)));
// clang-format on

}  // namespace

// The member initialisers of Settings are the defaults.
Settings default_settings() {
  return Settings{};
}

base::json::Status read_value(const base::json::Value& v, Settings& out) {
  return base::json::read_record(v, out, kSettingsFields);
}

std::filesystem::path settings_path() {
  auto config = platform::config_home();
  auto data = platform::data_home();
  // Both folders must resolve before the config path is used, even though only the config folder
  // appears in it, e.g. "<config>/murmo/settings.json".
  if (config && data) return *config / "murmo" / "settings.json";
  auto fallback = platform::private_fallback_dir();
  if (fallback) return *fallback / "settings.json";
  // Reached only when the fallback is an error, so reading fallback.error() here is valid.
  base::log::warn(base::log::target::kSettings, "no private folder for settings.json, settings will not be saved",
                  {base::log::str("err", fallback.error().message())});
  return {};
}

LoadedSettings load_settings() {
  std::filesystem::path path = settings_path();
  // The path is returned along with the settings even when it is empty or the file does not exist.
  Settings settings = read_settings_file(path);
  return LoadedSettings{std::move(settings), std::move(path)};
}

Settings read_settings_file(const std::filesystem::path& path) {
  auto text = base::files::read_file(path);
  if (!text) {
    // A missing file is the normal first run: defaults with no warning.
    if (text.error() == ENOENT) return default_settings();
    base::log::warn(base::log::target::kSettings, "settings.json unreadable, using defaults",
                    {base::log::str("err", os_error(text.error()).message()), base::log::str("path", path.string())});
    return default_settings();
  }
  // Checked before parsing so that invalid UTF-8 is reported with its own message.
  if (!base::utf8::is_valid(*text)) {
    base::log::warn(
        base::log::target::kSettings, "settings.json unreadable, using defaults",
        {base::log::str("err", "stream did not contain valid UTF-8"), base::log::str("path", path.string())});
    return default_settings();
  }
  auto settings = base::json::read_text<Settings>(*text);
  // Any parse or field error discards the whole file; no partly read settings are kept.
  if (!settings) {
    base::log::warn(base::log::target::kSettings, "settings.json corrupt, using defaults",
                    {base::log::str("err", settings.error().message()), base::log::str("path", path.string())});
    return default_settings();
  }
  return *settings;
}

void remove_save_leftovers(const std::filesystem::path& path) {
  // An empty path means there is nowhere to save, so there are no leftovers to look for.
  if (path.empty()) return;
  if (std::size_t removed = base::files::remove_temps_beside(path); removed > 0)
    base::log::info(base::log::target::kSettings, "removed temporary files of unfinished settings saves",
                    {base::log::num("count", static_cast<std::uint64_t>(removed))});
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& path) {
  // An empty path from settings_path means no private folder was found.
  if (path.empty()) return fail("no private folder for settings.json");
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A failure creating the parent folders stops the save before any file is written.
    if (ec) return fail(os_error(ec.value()));
  }
  const std::string text = base::json::pretty(serialize_settings(settings));
  // The new file keeps the old one's permission bits (a private file stays private).
  std::optional<mode_t> mode;
  struct stat st {};
  // stat follows links. Only the low 12 mode bits of an existing regular file are kept, e.g. 0600;
  // otherwise mode stays empty.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  auto tmp = base::files::write_temp_beside(path, text, mode);
  if (!tmp) return fail(os_error(tmp.error()));
  // rename replaces the target in one step within a file system, so a reader sees either the old
  // file or the new one.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    // errno is saved before unlink can overwrite it.
    const int code = errno;
    // Its name is unique, so no later save would reuse it.
    (void)::unlink(tmp->c_str());
    return fail(os_error(code));
  }
  return {};
}

std::string serialize_settings(Settings settings) {
  return base::json::write_record(settings, kSettingsFields);
}

}  // namespace murmo::settings
