// Runs a helper program for a desktop test with its standard output on a pipe,
// reads it line by line, signals and reaps it. Test threads only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::testing {

class ChildProcess {
 public:
  // Environment changes on top of the test's own: a value sets, nullopt unsets.
  using Env = std::map<std::string, std::optional<std::string>>;

  // Standard input: the test's own, or a channel that send() writes to.
  enum class Input { Inherit, Pipe };

  // Starts `argv`; an empty pid() means it could not be started.
  ChildProcess(const std::vector<std::string>& argv, const Env& env = {}, Input input = Input::Inherit);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The first line (read so far or arriving) that satisfies `match`; nullopt
  // when the output ends or `guard` passes first (a hang guard, not a timing check).
  // Lines it passes over are not looked at again by later waits.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           std::chrono::seconds guard = std::chrono::seconds(90));
  // The index of the first line from `from` on (read so far or arriving) that
  // satisfies `match`, whatever wait_for_line has passed over; nullopt as there.
  std::optional<std::size_t> find_line(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                                       std::chrono::seconds guard = std::chrono::seconds(90));
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Writes `line` and a newline to the child's input (Input::Pipe); false
  // when the child is gone.
  bool send(std::string_view line);
  void signal(int sig);
  // Reads the rest of the output and waits: the exit code, or 128 + the signal.
  int wait();

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = 0;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t matched_upto_ = 0;
  std::optional<int> status_;
};

// A fresh, empty folder `<name>-<pid>` below the test session's scratch folder
// (or the temporary folder outside it).
std::filesystem::path fresh_test_dir(const std::string& name);

// A desktop home of a child's own below `base` (made afresh): the environment
// that points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME into it.
ChildProcess::Env private_xdg_home(const std::filesystem::path& base);

// Runs to the end; the exit code (or 128 + signal) and the whole output.
struct Finished {
  int code = -1;
  std::string output;
};
Finished run_to_end(const std::vector<std::string>& argv, const ChildProcess::Env& env = {});

}  // namespace murmo::testing
