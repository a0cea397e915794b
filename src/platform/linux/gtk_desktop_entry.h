// Desktop entries for the current user: the URL-scheme handler entry made the
// default in mimeapps.list, and the start-at-login entry. Any thread; each call
// reads and writes the files at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murmo::platform::gtk {

// The Exec value for `exe` followed by `field_code` ("%u", or empty), quoted and
// escaped after the desktop entry rules when the path needs it. Paths with
// control characters cannot be written safely and are refused.
Result<std::string> exec_value(const std::filesystem::path& exe, std::string_view field_code);

// The text of a desktop entry that handles `schemes` with `exec`.
std::string scheme_handler_entry(std::string_view name, std::string_view exec, const std::vector<std::string>& schemes);

// Writes $XDG_DATA_HOME/applications/<identifier>.desktop and makes it the
// default handler of every scheme in $XDG_CONFIG_HOME/mimeapps.list, keeping
// every other line of that file.
Result<void> register_url_schemes(std::string_view identifier, std::string_view name, const std::filesystem::path& exe,
                                  const std::vector<std::string>& schemes);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
Result<void> autostart_enable(std::string_view identifier, std::string_view name, const std::filesystem::path& exe);
Result<void> autostart_disable(std::string_view identifier);
Result<bool> autostart_is_enabled(std::string_view identifier);

// The running program's executable.
Result<std::filesystem::path> current_executable();

}  // namespace murmo::platform::gtk
