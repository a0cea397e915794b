#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Error os_error(int code) {
  return Error(files::os_error_text(code));
}

// Every key may be absent (it keeps its default); none may occur twice, known or not.
// clang-format off
constexpr auto kSettingsFields = json::every_key_once(json::record<Settings>("Settings",
    json::field("api_base_url", &Settings::api_base_url),
    json::field("record_hotkey", &Settings::record_hotkey),
    json::field("input_device", &Settings::input_device),
    json::field("autostart", &Settings::autostart),
    json::field("last_email", &Settings::last_email),
    json::field("model", &Settings::model)));
// clang-format on

}  // namespace

Settings default_settings() {
  return Settings{};
}

json::Status read_value(const json::Value& v, Settings& out) {
  return json::read_record(v, out, kSettingsFields);
}

std::filesystem::path settings_path() {
  auto config = platform::config_home();
  auto data = platform::data_home();
  if (config && data) return *config / "murmo" / "settings.json";
  auto fallback = platform::private_fallback_dir();
  if (fallback) return *fallback / "settings.json";
  log::warn(log::target::kSettings, "no private folder for settings.json, settings will not be saved",
            {log::str("err", fallback.error().message())});
  return {};
}

LoadedSettings load_settings() {
  std::filesystem::path path = settings_path();
  Settings settings = read_settings_file(path);
  return LoadedSettings{std::move(settings), std::move(path)};
}

Settings read_settings_file(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) {
    if (text.error() == ENOENT) return default_settings();
    log::warn(log::target::kSettings, "settings.json unreadable, using defaults",
              {log::str("err", os_error(text.error()).message()), log::str("path", path.string())});
    return default_settings();
  }
  if (!utf8::is_valid(*text)) {
    log::warn(log::target::kSettings, "settings.json unreadable, using defaults",
              {log::str("err", "stream did not contain valid UTF-8"), log::str("path", path.string())});
    return default_settings();
  }
  auto settings = json::read_text<Settings>(*text);
  if (!settings) {
    log::warn(log::target::kSettings, "settings.json corrupt, using defaults",
              {log::str("err", settings.error().message()), log::str("path", path.string())});
    return default_settings();
  }
  return *settings;
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& path) {
  if (path.empty()) return fail("no private folder for settings.json");
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
  }
  const std::string text = json::pretty(serialize_settings(settings));
  // The new file keeps the old one's permission bits (a private file stays private).
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  auto tmp = files::write_temp_beside(path, text, mode);
  if (!tmp) return fail(os_error(tmp.error()));
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int code = errno;
    // Its name is unique, so no later save would reuse it.
    (void)::unlink(tmp->c_str());
    return fail(os_error(code));
  }
  return {};
}

std::string serialize_settings(Settings settings) {
  return json::write_record(settings, kSettingsFields);
}

}  // namespace murmo::settings
