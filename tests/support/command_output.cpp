/*
 * Shell helpers for tests: command_output reads a command's standard output to its end through
 * popen, run_shell goes through ChildProcess with standard error folded in, and the rest quote,
 * trim and search text.
 */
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

Finished run_shell(const std::string& command_line) {
  return run_to_end({"sh", "-c", command_line + " 2>&1"});
}

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool line_has(const std::string& line, std::string_view needle) {
  return line.find(needle) != std::string::npos;
}

}  // namespace murmo::testing
