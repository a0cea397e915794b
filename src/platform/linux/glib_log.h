// Routes what GLib, GTK and WebKit log (GLib's structured and old-style log
// calls) into the program's own log, under its filter and in its layout.
// Called once at process start on the main thread; records arrive on any thread.
#pragma once

#include <string_view>

#include "base/log.h"

namespace murmo::platform {

// The target of a record from the GLib log domain `domain`: the domain
// itself ("GLib-GIO", "Gtk"), or "glib" for a record without one.
std::string_view glib_log_target(std::string_view domain);

// The program's level of a GLib level (one of G_LOG_LEVEL_*).
base::log::Level glib_log_level(int glib_level);

// Installs the writer for the whole process and takes G_MESSAGES_DEBUG out of
// the environment that child processes inherit; later calls do nothing. Call
// it before any other thread runs.
void route_glib_logs();

}  // namespace murmo::platform
