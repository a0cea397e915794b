#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace murmo::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<std::filesystem::path> xdg_or_home(const char* name, const char* below_home) {
  if (auto path = absolute_env(name)) return *path;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / below_home;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return fail("no home folder: HOME is not set and the user has no password entry");
}

Result<std::filesystem::path> config_home() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}
Result<std::filesystem::path> data_home() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> cache_home() {
  return xdg_or_home("XDG_CACHE_HOME", ".cache");
}
std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}
std::filesystem::path temp_dir() {
  return absolute_env("TMPDIR").value_or("/tmp");
}

}  // namespace murmo::platform
