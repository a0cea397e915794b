// The start-up the small page hosts share: a shell configuration serving two
// embedded page files and granting the local pages a set of shell operations,
// and running the shell to its exit code. A host's main thread.
#pragma once

#include <set>
#include <string>

#include "platform/shell.h"

namespace murmo::testing {

// Version "0"; "/index.html" and "/app.js" are the page files.
platform::ShellConfig host_shell_config(std::string identifier, std::string product_name, std::string index_html,
                                        std::string app_js, std::set<std::string> granted);

// The shell's exit code; one that cannot be built is "<host>: <error>" on
// standard error and 101.
int run_host_shell(const char* host, platform::ShellConfig config, platform::ShellHooks hooks, int argc, char** argv);

}  // namespace murmo::testing
