// Logs through GLib as GLib, GTK and WebKit do, after routing GLib's records
// into the program's log the way the program's entry does, then prints
// "probe: done". The filter comes from the environment, as the program's.
#include <glib.h>

#include <cstdio>

#include "base/log.h"
#include "platform/linux/glib_log.h"

int main() {
  murmo::platform::route_glib_logs();
  murmo::base::log::init_from_env();
  g_log_structured("Murmo-Probe", G_LOG_LEVEL_DEBUG, "CODE_FILE", "probe.c", "CODE_LINE", "7", "CODE_FUNC", "main",
                   "REQUEST_ID", "42", "MESSAGE", "structured %d", 7);
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "old api %s", "debug");
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "old api info");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning");
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "without a domain");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "webkit critical");
  std::printf("probe: done\n");
  return 0;
}
