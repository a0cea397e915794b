/*
 * Reads /proc/<pid>/stat for one process or for every numeric /proc entry, and walks parent links
 * in one snapshot of them to list a process tree.
 */
#include "support/processes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace murmo::testing {

std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name may hold spaces and parentheses: it runs to the last ')'.
  const auto open = text.find('('), close = text.rfind(')');
  // A vanished process reads as empty text, and text with no character after the last ')' is
  // refused.
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  ProcessStat out;
  out.pid = pid;
  out.comm = text.substr(open + 1, close - open - 1);
  // After the name: state, ppid, ..., utime and stime as the 12th and 13th fields.
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; fields.size() < 13 && rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return std::nullopt;
  out.ppid = static_cast<pid_t>(std::stol(fields[1]));
  // Ticks to seconds: utime 250 plus stime 50 at 100 ticks per second gives 3.0.
  out.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return out;
}

std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Skips entries that are not all digits.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = process_stat(static_cast<pid_t>(std::stol(name)))) out.push_back(std::move(*stat));
  }
  return out;
}

std::vector<pid_t> process_tree(pid_t root) {
  const auto processes = all_processes();
  std::vector<pid_t> out{root};
  // out grows while it is scanned, so each child found is scanned for its own children in turn: 10
  // with child 11 and grandchild 12 gives [10, 11, 12].
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& p : processes)
      if (p.ppid == out[i]) out.push_back(p.pid);
  return out;
}

}  // namespace murmo::testing
