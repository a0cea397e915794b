// The start-up the small page hosts share: their pages' bridge script, the
// shell configuration serving the pages, and the run. A host's main thread.
#pragma once

#include <set>
#include <string>

#include "platform/shell.h"

namespace murmo::testing {

// The script a host page starts with: `listeners` and `channels` the native
// side dispatches to, `invoke(cmd, args)`, and `failure(cmd, args)` giving the
// rejection's message ('resolved' when there is none).
inline constexpr const char* kHostPageBridge = R"JS(
const listeners = {};
const channels = {};
const dispatch = (m) => {
  if (m.kind === 'event') (listeners[m.event] || []).forEach((f) => f(m.payload));
  else if (m.kind === 'channel' && channels[m.id]) channels[m.id](m.message);
};
const early = window.__murmo_queue || [];
window.__murmo_dispatch = dispatch;
early.forEach(dispatch);

const invoke = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.murmo.postMessage({ cmd, args }));
const failure = async (cmd, args = {}) => {
  try { await invoke(cmd, args); return 'resolved'; } catch (e) { return e.message; }
};
)JS";

// Version "0"; "/index.html" and "/app.js" are the page files.
platform::ShellConfig host_shell_config(std::string identifier, std::string product_name, std::string index_html,
                                        std::string app_js, std::set<std::string> granted);

// The shell's exit code; one that cannot be built is "<host>: <error>" on
// standard error and 101.
int run_host_shell(const char* host, platform::ShellConfig config, platform::ShellHooks hooks, int argc, char** argv);

}  // namespace murmo::testing
