/*
 * Builds a shell configuration that serves two in-memory page files and allows only a granted set
 * of commands. It also runs the shell, turning a failure to start into a message on standard error
 * and an exit code.
 */
#include "support/host_shell.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace murmo::testing {

platform::ShellConfig host_shell_config(std::string identifier, std::string product_name, std::string index_html,
                                        std::string app_js, std::set<std::string> granted) {
  platform::ShellConfig config;
  config.identifier = std::move(identifier);
  config.product_name = std::move(product_name);
  config.version = "0";
  std::map<std::string, std::string, std::less<>> files{{"/index.html", std::move(index_html)},
                                                        {"/app.js", std::move(app_js)}};
  config.asset = [files = std::move(files)](std::string_view key) -> std::optional<std::string> {
    // Keys match exactly: "/app.js" is served, but "app.js" or "/" gives nullopt.
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  config.allowed = [granted = std::move(granted)](std::string_view command, std::string_view, bool local) {
    // A command is allowed only from a local caller and only when it is in `granted`; the middle
    // argument is ignored.
    return local && granted.count(std::string(command)) > 0;
  };
  return config;
}

int run_host_shell(const char* host, platform::ShellConfig config, platform::ShellHooks hooks, int argc, char** argv) {
  // argv is copied into strings, since run_shell takes a vector of them.
  std::vector<std::string> args(argv, argv + argc);
  auto code = platform::run_shell(std::move(config), std::move(hooks), std::move(args));
  if (!code) {
    std::fprintf(stderr, "%s: %s\n", host, code.error().chain().c_str());
    return 101;
  }
  return *code;
}

}  // namespace murmo::testing
