// Temporary directories for tests. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace murmo::testing {

// A fresh temporary directory; removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace murmo::testing
