#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/folders.h"

namespace murmo::settings {
namespace {

Error os_error(int code) {
  return Error(files::os_error_text(code));
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  if (auto written = files::write_file(path, text, 0666); !written) return fail(os_error(written.error()));
  return {};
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
  return platform::temp_dir() / "murmo" / "settings.json";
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
    log::warn(kLogTarget, "settings.json unreadable, using defaults",
              {log::str("err", os_error(text.error()).message()), log::str("path", path.string())});
    return default_settings();
  }
  if (!utf8::is_valid(*text)) {
    log::warn(kLogTarget, "settings.json unreadable, using defaults",
              {log::str("err", "stream did not contain valid UTF-8"), log::str("path", path.string())});
    return default_settings();
  }
  auto settings = json::read_text<Settings>(*text);
  if (!settings) {
    log::warn(kLogTarget, "settings.json corrupt, using defaults",
              {log::str("err", settings.error().message()), log::str("path", path.string())});
    return default_settings();
  }
  return *settings;
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
  }
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  const std::string text = json::pretty(serialize_settings(settings));
  if (auto written = write_file(tmp, text); !written) return written;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

std::string serialize_settings(Settings settings) {
  return json::write_record(settings, kSettingsFields);
}

}  // namespace murmo::settings
