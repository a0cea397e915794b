#include "support/command_output.h"

#include <cstdio>

namespace murmo::testing {

std::string command_output(const std::string& command_line) {
  std::string out;
  FILE* p = popen(command_line.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace murmo::testing
