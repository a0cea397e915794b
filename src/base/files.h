// Whole-file reads and writes with the errno of the step that failed, and the
// link-safe forms for folders that others may tamper with: files created
// fresh, folders opened without following a link. Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::base::files {

[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& path);
// Creates `path` (with `mode` less the umask) or truncates it, and writes all of `bytes`.
[[nodiscard]] std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes,
                                                  mode_t mode);
// The system's text for `code` followed by " (os error N)".
std::string os_error_text(int code);

// An open file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Opens a folder; a symbolic link in the last component fails (ELOOP).
[[nodiscard]] std::expected<Fd, int> open_folder_nofollow(const std::filesystem::path& path);
// The names in an open folder, without "." and "..".
[[nodiscard]] std::expected<std::vector<std::string>, int> list_names(const Fd& folder);
// Creates `name` in `folder` (with `mode` less the umask) and writes all of
// `bytes`. An existing entry of that name, a link included, fails (EEXIST);
// a file left half-written is removed.
[[nodiscard]] std::expected<void, int> write_new_file(const Fd& folder, const std::string& name, std::string_view bytes,
                                                      mode_t mode);
// Writes `bytes` to a new file beside `target` with a unique name
// ("<name>.tmp-<random>"), never through a link, and gives its path. The file
// gets exactly `exact_mode` when given, else 0666 less the umask.
[[nodiscard]] std::expected<std::filesystem::path, int> write_temp_beside(const std::filesystem::path& target,
                                                                          std::string_view bytes,
                                                                          std::optional<mode_t> exact_mode);
// Whether `name` is one that write_temp_beside gives a file beside `target`.
bool is_temp_name_beside(const std::filesystem::path& target, std::string_view name);
// Removes the regular files beside `target` that bear such a name: what a
// process ended between writing and renaming left. Links and folders of those
// names stay, and so does everything else; a link in place of the folder
// removes nothing. Gives how many went.
std::size_t remove_temps_beside(const std::filesystem::path& target);

}  // namespace murmo::base::files
