// Logs through GLib as GLib, GTK and WebKit do, after routing GLib's records
// into the program's log the way the program's entry does; then starts itself
// as a helper process (as WebKit starts its own), which logs with GLib's own
// writer, and prints "probe: done" when the helper has ended. The filter comes
// from the environment, as the program's.
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "platform/linux/glib_log.h"

extern char** environ;

namespace {

// What a helper process that never routes its records does: GLib's default
// writer, under whatever G_MESSAGES_DEBUG the environment holds.
int helper() {
  g_log("Murmo-Helper", G_LOG_LEVEL_DEBUG, "helper debug");
  g_log("Murmo-Helper", G_LOG_LEVEL_INFO, "helper info");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--helper") == 0) return helper();
  murmo::platform::route_glib_logs();
  murmo::base::log::init_from_env();
  g_log_structured("Murmo-Probe", G_LOG_LEVEL_DEBUG, "CODE_FILE", "probe.c", "CODE_LINE", "7", "CODE_FUNC", "main",
                   "REQUEST_ID", "42", "MESSAGE", "structured %d", 7);
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "old api %s", "debug");
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "old api info");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning");
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "without a domain");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "webkit critical");
  std::fflush(stdout);
  char helper_flag[] = "--helper";
  char* helper_argv[] = {argv[0], helper_flag, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, helper_argv, environ) != 0) return 1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("probe: done\n");
  return 0;
}
