// One instance per user session. With a session bus, GApplication owns the
// identifier's bus name and a second launch forwards its command line over it.
// Without one, a lock in $XDG_RUNTIME_DIR decides and a Unix socket beside it
// carries the hand-over. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace murmo::platform::gtk {

class SingleInstance {
 public:
  // Called on the main thread with a later launch's arguments (program first)
  // and working directory.
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Outcome {
    std::unique_ptr<SingleInstance> primary;  // set when this process is the first
    bool handed_over = false;                 // a second launch: exit with 0
  };

  // For a second launch this hands `argv` over (or says on stderr why it cannot)
  // before returning.
  static Result<Outcome> acquire(const std::string& identifier, const std::vector<std::string>& argv, Handler handler);

  virtual ~SingleInstance() = default;

 protected:
  SingleInstance() = default;
};

}  // namespace murmo::platform::gtk
