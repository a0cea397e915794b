#include "settings/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/folders.h"

namespace murmo::settings {
namespace {

Error os_error(int code) {
  return Error(fmt::format("{} (os error {})", std::strerror(code), code));
}

// The whole file, or the errno of the step that failed.
std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return std::unexpected(code);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(os_error(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

json::Status read_value(const json::Value& v, Settings& out) {
  json::RecordReader r(v, "Settings", 6);
  r.field("api_base_url", out.api_base_url);
  r.field("record_hotkey", out.record_hotkey);
  r.field("input_device", out.input_device);
  r.field("autostart", out.autostart);
  r.field("last_email", out.last_email);
  r.field("model", out.model);
  return r.finish();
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
  auto text = read_file(path);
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
  std::string out;
  json::ObjectWriter w(out);
  w.field("api_base_url", settings.api_base_url)
      .field("record_hotkey", settings.record_hotkey)
      .field("input_device", settings.input_device)
      .field("autostart", settings.autostart)
      .field("last_email", settings.last_email)
      .field("model", settings.model);
  w.close();
  return out;
}

}  // namespace murmo::settings
