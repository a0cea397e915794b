// A D-Bus session bus of a test's own (a dbus-daemon child) that starts no
// service on demand, so nothing runs on it but what the test puts there.
// Test threads.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace murmo::testing {

class PrivateBus {
 public:
  PrivateBus();
  // The address to hand to clients; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_{"murmo-bus"};
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace murmo::testing
