#include "support/private_bus.h"

#include <fstream>

namespace murmo::testing {

namespace {

// The session bus's rules without its service folders: a name nobody owns
// stays unowned instead of starting whatever the desktop installed for it.
constexpr const char* kConfig = R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)XML";

}  // namespace

PrivateBus::PrivateBus() {
  std::string config = kConfig;
  config.replace(config.find("@DIR@"), 5, dir_.path().string());
  const std::string path = dir_.file("bus.conf");
  std::ofstream(path) << config;
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + path, "--nofork", "--nopidfile", "--print-address=1"});
  // The daemon prints its address once it listens.
  if (auto line = daemon_->wait_for_line([](const std::string& l) { return l.starts_with("unix:"); })) {
    address_ = *line;
  }
}

}  // namespace murmo::testing
