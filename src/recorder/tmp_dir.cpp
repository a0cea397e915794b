#include "recorder/tmp_dir.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "base/utf8.h"
#include "platform/folders.h"

namespace murmo::recorder {

namespace fs = std::filesystem;

namespace {

// Removes a file or symbolic link; never a folder (unlike fs::remove).
void delete_as_file(const fs::path& path) {
  (void)::unlink(path.c_str());
}

}  // namespace

fs::path tmp_dir_for(const Result<fs::path>& app_data_dir) {
  if (app_data_dir) return *app_data_dir / "tmp";
  return platform::temp_dir() / "murmo";
}

fs::path prepare_tmp_dir(const Result<fs::path>& app_data_dir) {
  fs::path dir = tmp_dir_for(app_data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  (void)sweep_tmp_dir(dir);
  return dir;
}

std::string segment_file_name(std::string_view session_id, std::size_t index) {
  return fmt::format("{}-{}.mp3", session_id, index);
}

Result<std::uint64_t> sweep_tmp_dir(const fs::path& dir) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) return std::uint64_t{0};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const fs::directory_entry& entry = *it;
    if (entry.is_regular_file(entry_ec) && !entry.is_symlink(entry_ec)) {
      std::uintmax_t size = entry.file_size(entry_ec);
      if (!entry_ec) total += size;
    }
    delete_as_file(entry.path());
  }
  return total;
}

void remove_session_files(const fs::path& dir, std::string_view session_id) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!utf8::is_valid(name) || !name.starts_with(session_id)) continue;
    delete_as_file(it->path());
  }
}

}  // namespace murmo::recorder
