// The program's entry: logging, the compiled-in context, and the window shell
// with the close, exit and second-launch handlers. Main thread.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/lifecycle.h"
#include "base/log.h"
#include "platform/shell.h"

namespace {

using namespace murmo;

platform::WindowConfig window_config(const app::WindowSettings& w) {
  platform::WindowConfig c;
  c.label = w.label;
  c.url = w.url;
  if (!w.title.empty()) c.title = w.title;
  c.inner_size = {w.width, w.height};
  if (w.min_width && w.min_height) c.min_inner_size = platform::LogicalSize{*w.min_width, *w.min_height};
  if (w.max_width && w.max_height) c.max_inner_size = platform::LogicalSize{*w.max_width, *w.max_height};
  if (w.x && w.y) c.position = platform::LogicalPosition{*w.x, *w.y};
  c.center = w.center;
  c.resizable = w.resizable;
  c.maximizable = w.maximizable;
  c.minimizable = w.minimizable;
  c.closable = w.closable;
  c.decorations = w.decorations;
  c.shadow = w.shadow;
  c.transparent = w.transparent;
  c.fullscreen = w.fullscreen;
  c.maximized = w.maximized;
  c.always_on_top = w.always_on_top;
  c.always_on_bottom = w.always_on_bottom;
  c.skip_taskbar = w.skip_taskbar;
  c.visible = w.visible;
  c.focus = w.focus;
  c.focusable = w.focusable;
  c.zoom_hotkeys = w.zoom_hotkeys;
  c.drag_drop = w.drag_drop;
  c.background = platform::Rgba{w.background_color.r, w.background_color.g, w.background_color.b,
                                w.background_color.a};
  return c;
}

platform::ShellConfig shell_config(const app::AppContext& context) {
  platform::ShellConfig config;
  config.identifier = context.identifier;
  config.product_name = context.product_name;
  config.version = context.version;
  for (const auto& w : context.windows) config.windows.push_back(window_config(w));
  config.deep_link_schemes = context.deep_link.desktop_schemes;
  config.asset = [assets = context.assets](std::string_view key) { return assets->get(key); };
  config.allowed = [permissions = context.permissions](std::string_view command, std::string_view window,
                                                       bool local) {
    return permissions->allowed(command, window, local);
  };
  config.opener_scope = context.permissions->opener_scope();
  config.default_icon_rgba = context.default_window_icon.rgba;
  config.default_icon_width = static_cast<int>(context.default_window_icon.width);
  config.default_icon_height = static_cast<int>(context.default_window_icon.height);
  return config;
}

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

  auto code = platform::run_shell(shell_config(context), std::move(hooks), std::vector<std::string>(argv, argv + argc));
  if (!code) {
    std::fprintf(stderr, "error while building the application: %s\n", code.error().chain().c_str());
    return 101;
  }
  std::fflush(stdout);
  return *code;
}
