// Opens windows on a small test page through the real shell; the page drives
// the bridge itself and reports what it saw with the command "report", which
// is printed as "RESULT <label> <json>". Runs until SIGTERM (exit code 0).
//   shell_host [--second] [--aux] [--open URL]
//   --second also opens a window labelled "second", whose page closes it after
//   reporting ("WINDOW second close-requested", then "... destroyed"); with --open the page asks
//   the URL opener for URL and reports the outcome as "opened".
//   --aux also opens a window labelled "aux" (title "murmo shell host aux") and
//   takes orders on standard input, one a line, each answered "DONE <order> ok"
//   or "DONE <order> <error>" once the shell ran it: "emit" (an event to every
//   page), "create aux" (the aux window again), "show LABEL".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/shell.h"
#include "support/host_shell.h"

namespace {

using murmo::platform::CommandCall;
using murmo::platform::Shell;

constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>shell host</title>
<script type="module" src="/app.js"></script></head>
<body style="margin:0;color:#f1ede7;font:32px sans-serif">
<div style="padding:20px">shell host page</div>
<div style="position:absolute;left:40px;top:120px;width:120px;height:60px;background:#0da79f"></div>
</body></html>
)";

const std::string kApp = std::string(murmo::testing::kHostPageBridge) + R"JS(

async function main() {
  const r = {};
  r.label = window.__MURMO__.label;
  r.echo = await invoke('echo', { text: 'hi', n: 3, nested: { a: [1, 2] } });
  r.fail = await failure('fail');
  r.not_found = await failure('no_such_command');
  r.bad_arg = await failure('echo_text', { text: 5 });

  const got = new Promise((resolve) => { listeners['test-event'] = [resolve]; });
  r.listen_id = await invoke('shell:event|listen', { event: 'test-event' });
  await invoke('emit_test_event');
  r.event = await got;

  const id = 1;
  const messages = [];
  const all = new Promise((resolve) => {
    channels[id] = (m) => { messages.push(m); if (messages.length === 100) resolve(); };
  });
  await invoke('stream', { channel: `__CHANNEL__:${id}`, count: 100 });
  await all;
  r.channel = messages;

  r.acl = await failure('shell:window|set_size', { width: 10, height: 10 });
  r.file_url = await failure('shell:opener|open_url', { url: 'file:///etc/passwd' });
  r.show = await invoke('shell:window|show');
  const target = await invoke('open_target');
  if (target !== null) r.opened = await failure('shell:opener|open_url', { url: target });

  r.fallback = (await (await fetch('/no/such/page')).text()).includes('shell host');
  r.script_type = (await fetch('/app.js')).headers.get('content-type');

  r.storage_before = localStorage.getItem('murmo-test');
  localStorage.setItem('murmo-test', 'kept-' + r.label);
  await invoke('report', { results: r });
  if (r.label === 'second') await invoke('shell:window|close');
}
main().catch((e) => invoke('report', { results: { error: String(e && e.stack || e) } }));
)JS";

const std::set<std::string> kGranted = {"shell:event|listen",        "shell:event|unlisten", "shell:window|show",
                                        "shell:window|hide",         "shell:window|close",   "shell:opener|open_url",
                                        "shell:clipboard|write_text"};

std::optional<std::string> open_target;

// Prints the window's close request and destruction as "WINDOW <label> <what>".
void print_window_events(murmo::platform::WindowEvent& event) {
  using Kind = murmo::platform::WindowEvent::Kind;
  if (event.kind != Kind::CloseRequested && event.kind != Kind::Destroyed) return;
  std::printf("WINDOW %s %s\n", event.label.c_str(), event.kind == Kind::Destroyed ? "destroyed" : "close-requested");
  std::fflush(stdout);
}

murmo::platform::WindowConfig aux_window() {
  murmo::platform::WindowConfig aux;
  aux.label = "aux";
  aux.title = "murmo shell host aux";
  aux.inner_size = {200, 100};
  aux.position = murmo::platform::LogicalPosition{500, 200};
  aux.visible = true;
  return aux;
}

murmo::Result<void> open_aux(Shell& shell) {
  auto made = shell.create_window(aux_window());
  if (!made) return std::unexpected(made.error());
  return made->on_window_event(print_window_events);
}

// One order of standard input, run on the shell's main thread after whatever
// it posted before.
void obey(Shell& shell, const std::string& order) {
  murmo::Result<void> done;
  if (order == "emit") {
    done = shell.emit("test-event", R"({"n":1})");
  } else if (order == "create aux") {
    done = open_aux(shell);
  } else if (order.starts_with("show ")) {
    if (auto window = shell.get_window(order.substr(5)))
      done = window->show();
    else
      done = murmo::fail("no window " + order.substr(5));
  } else {
    done = murmo::fail("unknown order");
  }
  shell.post([order, done] {
    std::printf("DONE %s %s\n", order.c_str(), done ? "ok" : done.error().message().c_str());
    std::fflush(stdout);
  });
}

bool handle(CommandCall& call) {
  const std::string& name = call.name();
  Shell& shell = call.shell();
  if (name == "open_target") {
    call.resolve_json(open_target ? nlohmann::json(*open_target) : nlohmann::json());
  } else if (name == "echo") {
    call.resolve_json(call.args());
  } else if (name == "echo_text") {
    auto text = call.string_arg("text");
    if (!text)
      call.reject(text.error().message());
    else
      call.resolve_json(*text);
  } else if (name == "fail") {
    call.reject("deliberate failure");
  } else if (name == "emit_test_event") {
    // From another thread, as the program's tasks do.
    std::thread([&shell] { (void)shell.emit("test-event", R"({"n":42,"text":"from native"})"); }).join();
    call.resolve_null();
  } else if (name == "stream") {
    auto channel = call.channel_arg("channel");
    if (!channel) {
      call.reject(channel.error().message());
      return true;
    }
    int count = call.args().value("count", 0);
    call.resolve_null();
    std::thread([channel = *channel, count] {
      for (int i = 1; i <= count; ++i) (void)channel.send(std::to_string(i));
    }).detach();
  } else if (name == "report") {
    std::printf("RESULT %s %s\n", call.window_label().c_str(), call.args()["results"].dump().c_str());
    std::fflush(stdout);
    call.resolve_null();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  murmo::base::log::init_from_env();
  bool second = false, aux = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--second") == 0)
      second = true;
    else if (std::strcmp(argv[i], "--aux") == 0)
      aux = true;
    else if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc)
      open_target = argv[++i];
  }

  auto config = murmo::testing::host_shell_config("app.murmo.shellhost", "shell host", kIndex, kApp, kGranted);
  config.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.deep_link_schemes = {"murmo"};
  murmo::platform::WindowConfig window;
  window.label = "host";
  window.title = "murmo shell host";
  window.inner_size = {400, 300};
  window.position = murmo::platform::LogicalPosition{10, 10};
  window.resizable = false;
  window.visible = true;
  window.background = murmo::platform::Rgba{0x0e, 0x0e, 0x0f, 0xff};
  config.windows.push_back(window);

  murmo::platform::ShellHooks hooks;
  hooks.commands = handle;
  hooks.setup = [second, aux](Shell& shell) -> murmo::Result<void> {
    if (aux) {
      if (auto made = open_aux(shell); !made) return made;
      (void)shell.window_on_event("host", print_window_events);
      std::thread([&shell] {
        for (std::string order; std::getline(std::cin, order);) obey(shell, order);
      }).detach();
    }
    if (!second) return {};
    murmo::platform::WindowConfig aux;
    aux.label = "second";
    aux.title = "murmo shell host second";
    aux.inner_size = {200, 100};
    aux.position = murmo::platform::LogicalPosition{500, 10};
    aux.visible = true;
    auto made = shell.create_window(aux);
    if (!made) return std::unexpected(made.error());
    return made->on_window_event(print_window_events);
  };

  return murmo::testing::run_host_shell("shell_host", std::move(config), std::move(hooks), argc, argv);
}
