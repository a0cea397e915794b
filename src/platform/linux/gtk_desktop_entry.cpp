/*
 * Writes the current user's desktop entries: a scheme-handler entry made the default in
 * mimeapps.list, and a start-at-login entry. exec_value builds the escaped Exec line both entries
 * share. Every write goes through write_file_atomically, which skips a file whose text is
 * unchanged and otherwise replaces it with g_file_set_contents. register_url_schemes writes the
 * handler entry before editing mimeapps.list, so a failed first step leaves the list untouched.
 */
#include "platform/linux/gtk_desktop_entry.h"

#include <fmt/format.h>
#include <glib.h>

#include <memory>
#include <system_error>

#include "base/files.h"
#include "base/owned.h"
#include "platform/folders.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"

namespace murmo::platform::gtk {
namespace {

using KeyFilePtr = base::Owned<GKeyFile, g_key_file_free>;

// Characters that force an argument into double quotes.
bool needs_quotes(std::string_view text) {
  // Example: "/opt/My App/run" has a space and is quoted; "/usr/bin/run" is left bare.
  return text.find_first_of(" \t\"'\\><~|&;$*?#()`=") != std::string_view::npos;
}

// An unchanged file is left alone: the program registers at every start, and a
// rewrite costs an fsync and wakes every watcher of the desktop's MIME lists.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  // If the read fails (for instance, the file does not exist yet), the file is written.
  if (auto current = base::files::read_file(path); current && *current == text) return {};
  std::error_code ec;
  // No error is reported when the directory already exists.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("create {}: {}", path.parent_path().string(), ec.message()));
  GError* err = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &err))
    return fail(fmt::format("write {}: {}", path.string(), take_error(err)));
  return {};
}

Result<std::filesystem::path> autostart_path(std::string_view identifier) {
  auto config = config_home();
  // The config folder's own error is passed on unchanged.
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / fmt::format("{}.desktop", identifier);
}

}  // namespace

Result<std::string> exec_value(const std::filesystem::path& exe, std::string_view field_code) {
  const std::string path = exe.string();
  // A control character such as a newline would end the Exec line early, so such a path is refused
  // before any text is built.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f)
      return fail(fmt::format("the program path \"{}\" cannot be put in a desktop entry", path));
  std::string arg;
  if (needs_quotes(path)) {
    arg.push_back('"');
    for (char c : path) {
      // Inside quotes `"`, `` ` ``, `$` and `\` take a backslash...
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg.push_back('\\');
      arg.push_back(c);
    }
    arg.push_back('"');
  } else {
    arg = path;
  }
  // ...then the value's own escapes apply on top: every backslash doubles, and a
  // literal `%` is written `%%` so it is not read as a field code.
  std::string value;
  // Example: "/a$b" becomes "/a\$b" in quotes after the first pass, and "/a\\$b" in quotes after
  // this one.
  for (char c : arg) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value.push_back(c);
  }
  // An empty field code (as autostart uses) adds no trailing space.
  if (!field_code.empty()) {
    value.push_back(' ');
    value += field_code;
  }
  return value;
}

std::string scheme_handler_entry(std::string_view name, std::string_view exec,
                                 const std::vector<std::string>& schemes) {
  std::string mime;
  // Each type ends with ';'. Schemes {"a", "b"} give "x-scheme-handler/a;x-scheme-handler/b;", and
  // no schemes give an empty MimeType.
  for (const auto& scheme : schemes) mime += fmt::format("x-scheme-handler/{};", scheme);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      name, exec, mime);
}

Result<void> register_url_schemes(std::string_view identifier, std::string_view name, const std::filesystem::path& exe,
                                  const std::vector<std::string>& schemes) {
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  auto config = config_home();
  if (!config) return std::unexpected(config.error());
  // "%u" lets the desktop pass one URL as the argument.
  auto exec = exec_value(exe, "%u");
  if (!exec) return std::unexpected(exec.error());

  const std::string desktop_id = fmt::format("{}.desktop", identifier);
  // The entry is written first, so the default set below never points at a file that failed to
  // write.
  if (auto written =
          write_file_atomically(*data / "applications" / desktop_id, scheme_handler_entry(name, *exec, schemes));
      !written)
    return written;

  const auto mimeapps = *config / "mimeapps.list";
  KeyFilePtr keys(g_key_file_new());
  GError* err = nullptr;
  // Comments and translations are kept so that rewriting the file preserves what other programs
  // put there.
  if (!g_key_file_load_from_file(keys.get(), mimeapps.c_str(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &err)) {
    // A missing file starts empty; one that does not parse is not overwritten.
    const bool missing = g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = take_error(err);
    // For a missing file, `keys` stays empty and the loop builds the file from nothing.
    if (!missing) return fail(fmt::format("read {}: {}", mimeapps.string(), text));
  }
  for (const auto& scheme : schemes) {
    const std::string type = fmt::format("x-scheme-handler/{}", scheme);
    // Replaces any other default handler for the scheme.
    g_key_file_set_string(keys.get(), "Default Applications", type.c_str(), desktop_id.c_str());
    // Added Associations is a list: put ours first, keep the others.
    gsize n = 0;
    // A missing key gives null with n = 0, and its error is ignored. Example: ["other.desktop",
    // ours] becomes [ours, "other.desktop"], with no duplicate.
    GStrvPtr old(g_key_file_get_string_list(keys.get(), "Added Associations", type.c_str(), &n, nullptr));
    std::vector<const gchar*> list{desktop_id.c_str()};
    for (gsize i = 0; i < n; ++i)
      if (desktop_id != old.get()[i]) list.push_back(old.get()[i]);
    g_key_file_set_string_list(keys.get(), "Added Associations", type.c_str(), list.data(), list.size());
  }
  gsize length = 0;
  // The whole key file is serialised; write_file_atomically then skips the write if nothing
  // changed.
  GCharPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
  std::string out(text.get(), length);
  return write_file_atomically(mimeapps, out);
}

Result<void> autostart_enable(std::string_view identifier, std::string_view name, const std::filesystem::path& exe) {
  auto path = autostart_path(identifier);
  if (!path) return std::unexpected(path.error());
  // There is no field code, so the program starts at login with no arguments.
  auto exec = exec_value(exe, "");
  if (!exec) return std::unexpected(exec.error());
  return write_file_atomically(*path, fmt::format("[Desktop Entry]\n"
                                                  "Type=Application\n"
                                                  "Name={}\n"
                                                  "Exec={}\n"
                                                  "Terminal=false\n"
                                                  "X-GNOME-Autostart-enabled=true\n",
                                                  name, *exec));
}

Result<void> autostart_disable(std::string_view identifier) {
  auto path = autostart_path(identifier);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Removing a file that does not exist reports no error, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return fail(fmt::format("remove {}: {}", path->string(), ec.message()));
  return {};
}

Result<bool> autostart_is_enabled(std::string_view identifier) {
  auto path = autostart_path(identifier);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // An error while checking is ignored and reads as false; a directory or other non-regular file
  // at that path also counts as disabled.
  return std::filesystem::is_regular_file(*path, ec);
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // On Linux this link names the file of the running executable.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("find the program's path: {}", ec.message()));
  return path;
}

}  // namespace murmo::platform::gtk
