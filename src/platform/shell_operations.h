// The `shell:` operations a page may call (window actions, events, clipboard,
// opener, start at login, deep link, notifications, message dialogs), answered
// through the abstract Shell so that every backend offers the same table.
// Main thread, after the permission check.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/shell.h"

namespace murmo::platform {

class ShellOperations {
 public:
  explicit ShellOperations(Shell& shell) : shell_(shell) {}

  // Runs the operation the call names on the calling window and answers the call;
  // an operation this table does not know is rejected.
  void run(const CommandCall& call);

 private:
  Shell& shell_;
  std::atomic<std::uint64_t> next_page_listener_{1};
};

}  // namespace murmo::platform
