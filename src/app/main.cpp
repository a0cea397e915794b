// The program's entry: logging, the compiled-in context, and the window shell
// with the close, exit and second-launch handlers. Main thread.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/lifecycle.h"
#include "app/shell_config.h"
#include "base/log.h"
#include "platform/shell.h"

namespace {

using namespace murmo;

constexpr const char* kDeepLinkTarget = "murmo_desktop_lib::auth_deep_link";

// Until the sign-in handler is wired in, a delivered URL is only logged, without
// its query (it can hold an authorization code).
void log_deep_link(const std::string& payload) {
  auto urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  for (const auto& url : urls) {
    if (!url.is_string()) continue;
    auto text = url.get<std::string>();
    auto cut = text.find_first_of("?#");
    std::size_t query = cut == std::string::npos ? 0 : text.size() - cut - 1;
    log::info(kDeepLinkTarget, "deep-link received",
              {log::str("url", text.substr(0, cut)), log::num("query_len", static_cast<std::uint64_t>(query))});
  }
}

Result<void> setup(platform::Shell& shell) {
  if (auto registered = shell.deep_link_register_all(); !registered)
    log::warn(kDeepLinkTarget, "deep-link: register_all failed", {log::display("err", registered.error().chain())});
  shell.listen("deep-link://new-url", log_deep_link);
  app::attach_main_window_handler(shell);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
  app::AppContext context = app::build_app_context(app::PageAssets::embedded());

  platform::ShellHooks hooks;
  hooks.commands = [](platform::CommandCall&) { return false; };
  hooks.setup = setup;
  hooks.on_run_event = app::on_run_event;
  hooks.on_second_instance = app::on_second_instance;

  auto code = platform::run_shell(app::shell_config(context), std::move(hooks), std::vector<std::string>(argv, argv + argc));
  if (!code) {
    std::fprintf(stderr, "error while building the application: %s\n", code.error().chain().c_str());
    return 101;
  }
  std::fflush(stdout);
  return *code;
}
