// The portable half of the page bridge: reading and checking a page's call,
// routing it to the shell operations or the program's commands, and the text of
// the scripts a shell evaluates in a page. No toolkit; called by a shell backend
// on its main thread (the scripts' text on any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace murmo::platform {

// One page call as the page module sends it: {"cmd": name, "args": {...}}.
struct BridgeMessage {
  std::string cmd;
  nlohmann::json args;  // an object; missing or null arguments become {}
};

// Reads a call's JSON text; anything else is the bridge's malformed-message error.
Result<BridgeMessage> parse_bridge_message(std::string_view json_text);

// Whether the page of `window` (on the local origin when `local`) may call the
// shell operation `command` (ShellConfig::allowed).
using ShellPermission = std::function<bool(std::string_view command, std::string_view window, bool local)>;

// Answers one call: shell operations ("shell:…") after the permission check by
// the operation table (shell_operations.h); program commands only from local
// pages, through `commands`; every other call is rejected with the shell's text.
class ShellOperations;
void route_call(CommandCall& call, bool local, const ShellPermission& allowed, const CommandHandler& commands,
                ShellOperations& operations);

// Run first in every page: the window's label and a queue that keeps what
// arrives before the page module installs its dispatcher.
std::string bootstrap_script(std::string_view label);
// Delivers an event (payload already JSON text) to a page.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);
// Delivers one channel message (already JSON text) to a page.
std::string channel_dispatch_script(std::uint64_t id, std::string_view message_json);

}  // namespace murmo::platform
