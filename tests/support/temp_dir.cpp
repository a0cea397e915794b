/*
 * Creates uniquely named temporary directories with mkdtemp under $TMPDIR or /tmp. A TempDir
 * removes its tree on destruction after giving every directory inside owner permissions back, so
 * that removal can descend into them. read_file reads a whole file.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace murmo::testing {

std::filesystem::path temp_root() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::string templ = (temp_root() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in templ's own buffer, which is why templ is returned.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + temp_root().string());
  return templ;
}

TempDir::TempDir(std::string_view prefix, mode_t mode) : path_(make_temp_dir(prefix)) {
  ::chmod(path_.c_str(), mode);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test locked are opened again first (links are not followed).
  ::chmod(path_.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // symlink_status keeps links to directories from being chmodded through. Any iteration error
    // ends the loop, and remove_all's errors are swallowed.
    if (it->symlink_status(ec).type() == std::filesystem::file_type::directory) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace murmo::testing
