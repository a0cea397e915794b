/*
 * Wraps the POSIX open, read, write and close calls into whole-file operations that give the errno
 * of the failing step in a std::expected. read_file and write_file use paths as given. The folder
 * forms open a folder once as an Fd, then create, list and unlink entries relative to that
 * descriptor with O_NOFOLLOW and O_EXCL. write_temp_beside, is_temp_name_beside and
 * remove_temps_beside share the "<name>.tmp-" plus hex suffix naming, so the cleanup only matches
 * names the writer makes.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace murmo::base::files {
namespace {

// Loops because write may take fewer bytes than asked. An interrupted call (EINTR) is retried; any
// other error gives errno, and the bytes already written stay in the file.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes and closes `fd`; the first failure counts.
std::expected<void, int> write_and_close(int fd, std::string_view bytes) {
  // The close runs even after a failed write, so the descriptor never leaks.
  auto written = write_all(fd, bytes);
  const int closed = ::close(fd);
  if (!written) return written;
  // errno is read only when the write succeeded, so a write error always wins over a close error.
  if (closed != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

// Reads in 8 KiB chunks until read returns 0 (end of file), retrying on EINTR.
std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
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

// O_TRUNC empties an existing file first, so a write that fails partway leaves it shorter than
// before.
std::expected<void, int> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return write_and_close(fd, bytes);
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

// The self-check keeps a self-move from closing the descriptor it would take back. The other Fd is
// left holding -1.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller now owns the descriptor; the -1 keeps the destructor from closing it.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<Fd, int> open_folder_nofollow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  const int code = errno;
  // With O_DIRECTORY the kernel names a link "not a directory".
  struct stat st {};
  // ENOTDIR becomes ELOOP only when lstat shows that the last component is a link; a plain file
  // keeps ENOTDIR.
  if (code == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  return std::unexpected(code);
}

std::expected<std::vector<std::string>, int> list_names(const Fd& folder) {
  // The listing owns its own descriptor, so the folder's stays open.
  const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // On success the DIR owns fd, and closedir closes it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(code);
  }
  std::vector<std::string> names;
  // Cleared because readdir returns null both at the end and on error. Only a nonzero errno after
  // the loop means an error.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return std::unexpected(code);
  return names;
}

std::expected<void, int> write_new_file(const Fd& folder, const std::string& name, std::string_view bytes,
                                        mode_t mode) {
  // O_EXCL with O_CREAT also refuses a link of that name, dangling or not.
  const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  auto written = write_and_close(fd, bytes);
  // Removes the partial file by name in the same folder. The unlink result is ignored, and the
  // write error is returned.
  if (!written) (void)::unlinkat(folder.get(), name.c_str(), 0);
  return written;
}

std::expected<std::filesystem::path, int> write_temp_beside(const std::filesystem::path& target, std::string_view bytes,
                                                            std::optional<mode_t> exact_mode) {
  std::random_device random;
  const std::filesystem::path folder = target.parent_path();
  // Each try draws a fresh random suffix, e.g. target /a/b.json gives /a/b.json.tmp-0012abcd.
  // EEXIST means the name is taken, so the next try runs; after 32 collisions EEXIST is returned.
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::filesystem::path path =
        folder / fmt::format("{}.tmp-{:08x}", target.filename().string(), static_cast<unsigned>(random()));
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exact_mode.value_or(0666));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    if (exact_mode && ::fchmod(fd, *exact_mode) != 0) {
      const int code = errno;
      ::close(fd);
      (void)::unlink(path.c_str());
      return std::unexpected(code);
    }
    if (auto written = write_and_close(fd, bytes); !written) {
      (void)::unlink(path.c_str());
      return std::unexpected(written.error());
    }
    return path;
  }
  return std::unexpected(EEXIST);
}

bool is_temp_name_beside(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = target.filename().string() + ".tmp-";
  // Example: for target x.json, x.json.tmp-00ff12ab matches. x.json.tmp-00FF12AB fails on
  // uppercase, and a suffix of any length other than 8 fails.
  if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t remove_temps_beside(const std::filesystem::path& target) {
  // An empty parent path means the current folder. A failure to open or list the folder gives 0,
  // not an error.
  auto folder = open_folder_nofollow(target.parent_path().empty() ? "." : target.parent_path());
  if (!folder) return 0;
  auto names = list_names(*folder);
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!is_temp_name_beside(target, name)) continue;
    struct stat st {};
    // Stats the entry relative to the open folder without following it, so links and folders of a
    // temp name are skipped.
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // By name within the folder: a link put there meanwhile goes itself, its target stays.
    if (::unlinkat(folder->get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace murmo::base::files
