// Where tests find the build's helper programs and the source tree.
#pragma once

#include <string>

namespace murmo::testing {

inline std::string test_bin(const std::string& name) {
  return std::string(MURMO_TEST_BIN_DIR) + "/" + name;
}
inline std::string source_path(const std::string& rel) {
  return std::string(MURMO_SOURCE_DIR) + "/" + rel;
}

}  // namespace murmo::testing
