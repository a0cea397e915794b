/*
 * Starts a child with its standard output on a close-on-exec pipe and, for Input::Pipe, its
 * standard input on a socket pair, then gathers that output into whole lines as find_line,
 * wait_for_line and wait drive read_more. Complete lines pile up in lines_ while an unterminated
 * tail waits in partial_. wait_for_line advances matched_upto_ so later waits skip what it passed,
 * while find_line starts wherever its caller says. wait reaps the child before draining and caches
 * the status, after which signal and the destructor leave the pid alone.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "support/temp_dir.h"

extern char** environ;

namespace murmo::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env, Input input) {
  int fds[2];
  // An empty argv or a failed pipe leaves pid_ at 0, which pid() reports as not started, with no
  // descriptor left open.
  if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
  // A socket rather than a pipe, so that writing to a child that is gone
  // fails instead of raising SIGPIPE in the test.
  int in[2] = {-1, -1};
  if (input == Input::Pipe && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    // `in` stays -1 under Input::Inherit, hence the check before closing each descriptor opened so
    // far.
    for (int fd : {fds[0], fds[1], in[0], in[1]})
      if (fd >= 0) close(fd);
    return;
  }
  if (pid == 0) {
    // The originals carry O_CLOEXEC and vanish at exec, while the dup2 copies do not, so only the
    // redirected standard streams survive into the program.
    dup2(fds[1], STDOUT_FILENO);
    if (in[1] >= 0) dup2(in[1], STDIN_FILENO);
    // The changes are applied in the child before execvp, so a changed PATH also steers the search
    // for argv[0].
    for (const auto& [name, value] : env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // An exec failure shows up in wait() as exit code 127.
    _exit(127);
  }
  // Dropping the parent's copy of the write end lets read() see end of file once the child and
  // whatever inherited the pipe are gone.
  close(fds[1]);
  if (in[1] >= 0) close(in[1]);
  pid_ = pid;
  out_fd_ = fds[0];
  in_fd_ = in[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (in_fd_ >= 0) close(in_fd_);
}

bool ChildProcess::send(std::string_view line) {
  if (in_fd_ < 0) return false;
  std::string text = std::string(line) + "\n";
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::send(in_fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // A short write loops on the rest; EINTR retries, while zero or any other failure reports the
    // child gone.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// False means nothing more for now: deadline passed, poll timed out or failed, or the output
// ended. An interrupted poll returns true so callers simply loop again. At end of file a trailing
// unterminated line is kept as a line and the descriptor closed, so later calls return false at
// once.
bool ChildProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  if (out_fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(left.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[8192];
  ssize_t n = read(out_fd_, buffer, sizeof buffer);
  if (n <= 0) {
    if (!partial_.empty()) lines_.push_back(std::move(partial_));
    partial_.clear();
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  partial_.append(buffer, static_cast<std::size_t>(n));
  std::size_t start = 0;
  // E.g. partial_ "a\nb" yields the line "a", start becomes 2, and "b" stays for the next read.
  for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
    lines_.push_back(partial_.substr(start, nl - start));
  partial_.erase(0, start);
  return true;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                       std::chrono::seconds guard) {
  auto at = find_line(match, matched_upto_, guard);
  if (!at) {
    // With no match every line read so far counts as passed over, so the next wait_for_line starts
    // after them.
    matched_upto_ = lines_.size();
    return std::nullopt;
  }
  matched_upto_ = *at + 1;
  return lines_[*at];
}

std::optional<std::size_t> ChildProcess::find_line(const std::function<bool(const std::string&)>& match,
                                                   std::size_t from, std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  // The last read may end the output and still bring lines: scan once more after it.
  for (bool more = true;; more = read_more(deadline)) {
    // `from` advances in place, so after each read only the new lines are tested.
    for (; from < lines_.size(); ++from)
      if (match(lines_[from])) return from;
    if (!more) return std::nullopt;
  }
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

int ChildProcess::wait() {
  // The cached status makes a second wait return at once without another waitpid.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  // Helpers of the child (web processes) may hold the pipe open after it
  // ended, so reap first and then take only what is already there.
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    // While the child runs, output is read in slices of up to 100 ms so a full pipe cannot stall
    // it; once the pipe is closed the loop sleeps 20 ms between waitpid polls.
    if (!read_more(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) && out_fd_ < 0) usleep(20000);
  }
  // Drains what remains, stopping at end of output or the first quiet 50 ms.
  while (read_more(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
  }
  // E.g. a child killed by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *status_;
}

std::filesystem::path fresh_test_dir(const std::string& name) {
  const char* scratch = std::getenv("MURMO_TEST_ENV_TMP");
  // The pid suffix keeps concurrent test processes apart, and removing first empties a folder left
  // behind under the same name.
  auto dir = (scratch ? std::filesystem::path(scratch) : temp_root()) / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

ChildProcess::Env private_xdg_home(const std::filesystem::path& base) {
  // Wiping `base` first gives each child empty config, data and cache folders.
  std::filesystem::remove_all(base);
  ChildProcess::Env env;
  for (const auto& [name, folder] :
       {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}}) {
    std::filesystem::create_directories(base / folder);
    env[name] = (base / folder).string();
  }
  return env;
}

Finished run_to_end(const std::vector<std::string>& argv, const ChildProcess::Env& env) {
  ChildProcess child(argv, env);
  Finished out;
  // wait() has drained the output, so the lines are complete; each gets its line feed back, a
  // final unterminated one included.
  out.code = child.wait();
  for (const auto& line : child.lines()) out.output += line + "\n";
  return out;
}

}  // namespace murmo::testing
