// What GLib, GTK and WebKit log goes through the program's filter and layout
// (tests/support/bin/glib_log_probe), whatever GLib's own switches say; a
// helper process it starts, writing with GLib's own writer, adds no debug lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_paths.h"

namespace murmo::platform {
namespace {

// Every line of standard output and standard error, the time stamps cut off.
std::vector<std::string> probe_lines(const std::optional<std::string>& filter) {
  auto run = testing::run_to_end({"sh", "-c", "exec \"$0\" 2>&1", testing::test_bin("glib_log_probe")},
                                 {{"MURMO_LOG", filter}, {"NO_COLOR", "1"}, {"G_MESSAGES_DEBUG", "all"}});
  EXPECT_EQ(run.code, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    // "2026-12-16T11:22:33.444555Z  INFO target: message"
    if (!line.empty() && line[0] >= '0' && line[0] <= '9' && line.find(' ') != std::string::npos)
      line = line.substr(line.find_first_not_of(' ', line.find(' ')));
    lines.push_back(line);
  }
  return lines;
}

TEST(GlibLogDesktop, LibraryRecordsFollowTheProgramsFilterAndLayout) {
  struct Case {
    const char* name;
    std::optional<std::string> filter;
    std::vector<std::string> lines;
  } cases[] = {
      {"default filter",
       std::nullopt,
       {"INFO GLib-GIO: old api info", "WARN Gtk: gtk warning", "INFO glib: without a domain",
        "ERROR WebKit: webkit critical", "probe: done"}},
      {"errors only", "error", {"ERROR WebKit: webkit critical", "probe: done"}},
      {"one domain at debug",
       "warn,Murmo-Probe=debug",
       {"DEBUG Murmo-Probe: structured 7 request_id=\"42\"", "WARN Gtk: gtk warning", "ERROR WebKit: webkit critical",
        "probe: done"}},
      {"everything",
       "debug",
       {"DEBUG Murmo-Probe: structured 7 request_id=\"42\"", "DEBUG GLib-GIO: old api debug",
        "INFO GLib-GIO: old api info", "WARN Gtk: gtk warning", "INFO glib: without a domain",
        "ERROR WebKit: webkit critical", "probe: done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_lines(c.filter), c.lines);
  }
}

}  // namespace
}  // namespace murmo::platform
