/*
 * Implements the segment folder through descriptor-relative calls. Each operation first opens the
 * folder without following links, then stats, writes or unlinks entries by name against that
 * descriptor. prepare_tmp_dir picks the folder with tmp_dir_for, creates it and sweeps it. The two
 * removal helpers and the sweep delete entries with plain unlinkat, which removes files and links
 * but refuses folders.
 */
#include "recorder/tmp_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/utf8.h"
#include "platform/folders.h"
#include "recorder/machine.h"

namespace murmo::recorder {

namespace fs = std::filesystem;

namespace {

// Turns an errno value into the system's message text, used as the error text of the failures
// returned below.
std::string system_text(int code) {
  return std::system_category().message(code);
}

// Removes a file or symbolic link of the folder; never a folder.
void delete_as_file(const base::files::Fd& folder, const std::string& name) {
  (void)::unlinkat(folder.get(), name.c_str(), 0);
}

}  // namespace

// An empty path here means neither folder resolved; prepare_tmp_dir then returns it without
// touching the disk.
fs::path tmp_dir_for(const Result<fs::path>& app_data_dir) {
  if (app_data_dir) return *app_data_dir / "tmp";
  auto fallback = platform::private_fallback_dir();
  if (!fallback) return {};
  return *fallback / "tmp";
}

fs::path prepare_tmp_dir(const Result<fs::path>& app_data_dir) {
  fs::path dir = tmp_dir_for(app_data_dir);
  if (dir.empty()) return dir;
  std::error_code ec;
  // The error_code overload keeps a failed creation from throwing.
  fs::create_directories(dir, ec);
  (void)sweep_tmp_dir(dir);
  return dir;
}

// For session "abc" and index 3 this yields "abc-3.mp3".
std::string segment_file_name(std::string_view session_id, std::size_t index) {
  return fmt::format("{}-{}.mp3", session_id, index);
}

Result<void> write_segment_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  auto folder = base::files::open_folder_nofollow(dir);
  if (!folder) return fail(system_text(folder.error()));
  // Mode 0600 limits the new file to its owner.
  if (auto written = base::files::write_new_file(*folder, name, bytes, 0600); !written)
    return fail(system_text(written.error()));
  return {};
}

void remove_segment_file(const fs::path& dir, const std::string& name) {
  if (auto folder = base::files::open_folder_nofollow(dir)) delete_as_file(*folder, name);
}

Result<std::uint64_t> sweep_tmp_dir(const fs::path& dir) {
  struct stat st {};
  // A missing folder, or any other lstat failure, counts as nothing to sweep and gives 0.
  if (::lstat(dir.c_str(), &st) != 0) return std::uint64_t{0};
  // lstat does not follow a final link, so a folder that is a link is caught here before it is
  // opened.
  if (S_ISLNK(st.st_mode)) {
    base::log::warn(base::log::target::kState, "segment folder is a symbolic link, not emptied",
                    {base::log::str("path", dir.string())});
    return fail("segment folder is a symbolic link");
  }
  auto folder = base::files::open_folder_nofollow(dir);
  if (!folder) return fail(system_text(folder.error()));
  auto names = base::files::list_names(*folder);
  if (!names) return fail(system_text(names.error()));
  std::uint64_t total = 0;
  for (const std::string& name : *names) {
    struct stat entry {};
    // Only regular files add to the total; links and other entries are removed without being
    // counted, and the unlink fails quietly for sub-folders.
    if (::fstatat(folder->get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode))
      total += static_cast<std::uint64_t>(entry.st_size);
    // The unlink is tried even when fstatat failed.
    delete_as_file(*folder, name);
  }
  return total;
}

void remove_session_files(const fs::path& dir, std::string_view session_id) {
  auto folder = base::files::open_folder_nofollow(dir);
  if (!folder) return;
  auto names = base::files::list_names(*folder);
  if (!names) return;
  for (const std::string& name : *names) {
    // Names that are not valid UTF-8 are skipped, and the match is a plain prefix: id "ab" also
    // matches "abc-0.mp3".
    if (!base::utf8::is_valid(name) || !name.starts_with(session_id)) continue;
    delete_as_file(*folder, name);
  }
}

}  // namespace murmo::recorder
