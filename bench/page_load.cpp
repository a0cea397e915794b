/*
 * Times a program from its exec to the shell's "page loaded" debug line for window "main", then
 * takes down its whole process tree so nothing lingers into the next measurement. A line counts as
 * loaded only when it holds both the phrase and the exact label="…" pair. Teardown lists the tree
 * before SIGTERM, then waits on each remaining process through a pidfd, all against one shared 30
 * s deadline, and kills with SIGKILL whatever is still alive when its share of that deadline runs
 * out.
 */
#include "page_load.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/processes.h"

namespace murmo::bench {

bool page_loaded(const std::string& line, const std::string& label) {
  return line.find("page loaded") != std::string::npos && line.find("label=\"" + label + "\"") != std::string::npos;
}

void stop_whole_tree(testing::ChildProcess& child) {
  // Listed before the signal, while the other processes can still be found through child's pid.
  const std::vector<pid_t> tree = testing::process_tree(child.pid());
  child.signal(SIGTERM);
  child.wait();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (pid_t pid : tree) {
    if (pid == child.pid()) continue;
    // Readable once the process has ended.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // already gone
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The deadline is shared, so later processes get only what is left; once it has passed, the
    // timeout is 0 and the poll only checks without waiting.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 0) {
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      // After SIGKILL it waits with no limit until the process has ended.
      poll(&p, 1, -1);
    }
    close(fd);
  }
}

double startup_ms(const std::string& program, const testing::ChildProcess::Env& env) {
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess child({program}, env);
  if (!child.wait_for_line([](const std::string& l) { return page_loaded(l, "main"); })) {
    std::fprintf(stderr, "%s did not load its main page\n", program.c_str());
    // A page that never loads ends the whole benchmark with status 1, after the child is killed
    // and reaped.
    child.signal(SIGKILL);
    child.wait();
    std::exit(1);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  stop_whole_tree(child);
  return ms;
}

}  // namespace murmo::bench
