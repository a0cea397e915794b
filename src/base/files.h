// Whole-file reads and writes with the errno of the step that failed.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmo::files {

[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& path);
// Creates `path` (with `mode` less the umask) or truncates it, and writes all of `bytes`.
[[nodiscard]] std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes,
                                                  mode_t mode);
// The system's text for `code` followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace murmo::files
