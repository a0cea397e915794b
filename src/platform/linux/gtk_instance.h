// One instance per user session. With a session bus, GApplication owns the
// identifier's bus name and a second launch forwards its command line over it.
// Without one, a lock in $XDG_RUNTIME_DIR decides and a Unix socket beside it
// carries the hand-over. Main thread only.
#pragma once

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

}  // namespace murmo::platform::gtk
