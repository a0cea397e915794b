// Tray icons as StatusNotifierItems with a com.canonical.dbusmenu menu, each on
// a session-bus connection of its own, registered with the StatusNotifierWatcher
// when there is one. All D-Bus work happens on the GLib default main context
// (the GTK main thread); calls from other threads are handed to it and wait.
#pragma once

#include <memory>

#include "platform/tray.h"

namespace murmo::platform {

std::shared_ptr<TrayHost> make_sni_tray_host();

}  // namespace murmo::platform
