/*
 * Parses a page's call JSON and routes the call. Shell operations go through a permission check,
 * and everything else goes to the program's command handler. Also formats the scripts that seed a
 * page's dispatch queue and deliver events and channel messages to it. Routing runs on the shell's
 * main thread.
 */
#include "platform/bridge.h"

#include <fmt/format.h>

#include "base/thread_check.h"
#include "platform/shell_operations.h"

namespace murmo::platform {

Result<BridgeMessage> parse_bridge_message(std::string_view json_text) {
  // Parsing without exceptions yields a discarded value on bad text, which fails the object check
  // below, so malformed text and a wrong shape share one error.
  auto message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return fail("malformed bridge message: expected {cmd, args}");
  BridgeMessage out;
  out.cmd = message["cmd"].get<std::string>();
  out.args = message.contains("args") && !message["args"].is_null() ? message["args"] : nlohmann::json::object();
  return out;
}

void route_call(CommandCall& call, bool local, const ShellPermission& allowed, const CommandHandler& commands,
                ShellOperations& operations) {
  MURMO_DCHECK_ON_THREAD(call.shell().on_main_thread());
  const std::string& cmd = call.name();
  if (cmd.starts_with("shell:")) {
    // A missing permission callback denies every shell operation.
    if (!allowed || !allowed(cmd, call.window_label(), local)) {
      call.reject(not_allowed_message(cmd));
      return;
    }
    operations.run(call);
    return;
  }
  // Program commands carry no permission of their own; a remote page gets none.
  if (!local) {
    call.reject(not_allowed_message(cmd));
    return;
  }
  // Without a handler, or when the handler returns false, the call is rejected as not found.
  if (!commands || !commands(call)) call.reject(not_found_message(cmd));
}

std::string bootstrap_script(std::string_view label) {
  return fmt::format(
      "window.__MURMO__ = {{ label: {} }};\n"
      "window.__murmo_dispatch = (m) => (window.__murmo_queue = window.__murmo_queue || []).push(m);\n",
      nlohmann::json(std::string(label)).dump());
}

std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__murmo_dispatch({{\"kind\":\"event\",\"event\":{},\"payload\":{}}})",
                     nlohmann::json(std::string(event)).dump(), payload_json);
}

std::string channel_dispatch_script(std::uint64_t id, std::string_view message_json) {
  return fmt::format("window.__murmo_dispatch({{\"kind\":\"channel\",\"id\":{},\"message\":{}}})", id, message_json);
}

}  // namespace murmo::platform
