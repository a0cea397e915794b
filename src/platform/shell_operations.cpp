#include "platform/shell_operations.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/thread_check.h"

namespace murmo::platform {
namespace {

void answer(const CommandCall& call, const Result<void>& result) {
  if (result)
    call.resolve_null();
  else
    call.reject(result.error().message());
}

}  // namespace

void ShellOperations::run(const CommandCall& call) {
  MURMO_DCHECK_ON_THREAD(shell_.on_main_thread());
  using WindowAction = Shell::WindowAction;
  const std::string& cmd = call.name();
  const std::string& label = call.window_label();
  static const std::map<std::string, WindowAction, std::less<>> kWindowActions{
      {"shell:window|show", WindowAction::Show},
      {"shell:window|hide", WindowAction::Hide},
      {"shell:window|set_focus", WindowAction::SetFocus},
      {"shell:window|start_dragging", WindowAction::StartDragging},
      {"shell:window|toggle_maximize", WindowAction::ToggleMaximize},
      {"shell:window|close", WindowAction::Close},
  };
  if (auto it = kWindowActions.find(cmd); it != kWindowActions.end()) {
    answer(call, shell_.window_action(label, it->second));
  } else if (cmd == "shell:event|listen") {
    if (auto event = call.string_arg("event"); !event)
      call.reject(event.error().message());
    else
      call.resolve(std::to_string(next_page_listener_++));
  } else if (cmd == "shell:event|unlisten") {
    call.resolve_null();
  } else if (cmd == "shell:event|emit") {
    auto event = call.string_arg("event");
    if (!event) return call.reject(event.error().message());
    auto payload = call.args().contains("payload") ? call.args()["payload"] : nlohmann::json();
    answer(call, shell_.emit(*event, payload.dump()));
  } else if (cmd == "shell:clipboard|write_text") {
    auto text = call.string_arg("text");
    if (!text) return call.reject(text.error().message());
    answer(call, shell_.write_clipboard_text(*text));
  } else if (cmd == "shell:opener|open_url") {
    auto url = call.string_arg("url");
    if (!url) return call.reject(url.error().message());
    answer(call, shell_.open_url(*url));
  } else if (cmd == "shell:autostart|enable") {
    answer(call, shell_.autostart_enable());
  } else if (cmd == "shell:autostart|disable") {
    answer(call, shell_.autostart_disable());
  } else if (cmd == "shell:autostart|is_enabled") {
    if (auto on = shell_.autostart_is_enabled(); on)
      call.resolve(*on ? "true" : "false");
    else
      call.reject(on.error().message());
  } else if (cmd == kDeepLinkGetCurrent) {
    auto current = shell_.deep_link_current();
    call.resolve(current ? nlohmann::json(*current).dump() : "null");
  } else {
    call.reject(fmt::format("shell operation {} is not available in this shell", cmd));
  }
}

}  // namespace murmo::platform
