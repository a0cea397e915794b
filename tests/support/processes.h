// The machine's processes as /proc shows them, for desktop tests and
// benchmarks that look at what a program started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace murmo::testing {

struct ProcessStat {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string comm;        // the kernel's short name, at most 15 bytes
  double cpu_seconds = 0;  // user + system, finished threads included
};

// Nullopt once the process is gone.
std::optional<ProcessStat> process_stat(pid_t pid);
std::vector<ProcessStat> all_processes();
// `root` first, then everything descended from it.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace murmo::testing
