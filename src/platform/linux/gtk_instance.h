// One instance per user session. With a session bus, GApplication owns the
// identifier's bus name and a second launch forwards its command line over it.
// Without one, a lock in the private runtime folder decides and a Unix socket
// beside it carries the hand-over. Main thread only, unless said otherwise.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace murmo::platform::gtk {

class SingleInstance : public PrimaryInstance {
 public:
  // For a second launch this hands `argv` over (or says on stderr why it cannot)
  // before returning.
  static Result<InstanceCheck> acquire(const std::string& identifier, const std::vector<std::string>& argv);

  void on_hand_over(Handler handler) override;

 protected:
  SingleInstance() = default;
  // From the main loop: to the handler, or kept until there is one.
  void deliver(std::vector<std::string> args, std::string cwd);

 private:
  Handler handler_;
  std::vector<std::pair<std::vector<std::string>, std::string>> early_;
};

// The folder of the lock and the socket without a bus: the runtime folder when
// it is private, else the private fallback folder. Any thread.
Result<std::filesystem::path> lock_folder();

// A later launch's end without a bus: sends `argv` and the working folder to
// the socket and gives whether the first instance took them. A connection the
// first instance closes without taking them is tried again while time is left.
// Any thread.
bool hand_over_through_socket(const std::filesystem::path& socket_path, const std::vector<std::string>& argv);

}  // namespace murmo::platform::gtk
