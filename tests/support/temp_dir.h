// Temporary directories for tests, all under the temporary folder the
// environment names (TMPDIR, else /tmp). Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace murmo::testing {

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

// A fresh directory "<temp root>/<prefix>.XXXXXX" (mkdtemp); throws when none
// can be made.
std::filesystem::path make_temp_dir(std::string_view prefix);

// A fresh temporary directory with `mode`; removed with its contents on
// destruction, also where a test took the permissions of a folder inside away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "murmo-test", mode_t mode = 0700);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return path_.string() + "/" + name; }

 private:
  std::filesystem::path path_;
};

// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace murmo::testing
