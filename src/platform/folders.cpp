/*
 * Resolves the user's XDG folders from the environment, falling back to the home folder taken from
 * HOME or the password database. For a private folder it uses the runtime folder or makes one in
 * the temporary folder. It accepts that folder only if it is a real folder rather than a link, is
 * owned by this user, and is closed to everyone else.
 */
#include "platform/folders.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace murmo::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all count as absent, so callers fall back.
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

// Accepts `dir` only as this user's own folder that no one else may enter:
// anyone who could have written into it could have chosen what is read from it.
Result<std::filesystem::path> checked_private(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link is seen as a link and not followed to its target.
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  // 077 covers every group and other permission bit: mode 0750 fails while 0700 passes.
  if ((st.st_mode & 077) != 0) return fail(fmt::format("{} is open to other users", dir.string()));
  return dir;
}

// Creates `dir` 0700 unless it exists, then checks it.
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir) {
  // An existing entry is accepted here and then judged by checked_private, so a pre-made link or
  // another user's folder is still refused.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("create {}: {}", dir.string(), std::strerror(errno)));
  return checked_private(dir);
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // A failed lookup, a missing entry, or a home that is not absolute falls through to the error.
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
Result<std::filesystem::path> private_runtime_dir() {
  auto runtime = runtime_dir();
  if (!runtime) return fail("XDG_RUNTIME_DIR is not set");
  // "/run/user/1000/" would be looked at through a link of that name.
  if (!runtime->has_filename()) runtime = runtime->parent_path();
  return checked_private(*runtime);
}
Result<std::filesystem::path> private_fallback_dir() {
  if (auto runtime = private_runtime_dir()) return private_folder(*runtime / "murmo");
  // Example: with euid 1000, no private runtime folder and TMPDIR unset, this is /tmp/murmo-1000.
  return private_folder(temp_dir() / fmt::format("murmo-{}", ::geteuid()));
}

}  // namespace murmo::platform
