// Runs the program's pages in the real shell with the output pump, the tray,
// the run-time windows, toasts and live levels, for the desktop tests of the
// recorder-to-screen path. Driven line by line through standard input:
//   state <name>          a Transition output        done <text>   a TranscriptionDone output
//   toast <level> <title> show_toast from the main window
//   level <value>         one level on the broadcast ("nan" for not a number)
//   probe                 opens a page that subscribes to levels twice
// Prints "ui-host: ready", "ui-host: emit <event> <payload>" for every event,
// "ui-host: reply <command> <json>|error <text>" for toast replies and
// "ui-host: probe <json>" for what the probe page reports. Ends on SIGTERM.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/config.h"
#include "audio/capture.h"
#include "base/log.h"
#include "base/runtime.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/output_pump.h"
#include "commands/tray.h"
#include "commands/ui_commands.h"
#include "platform/linux/sni_tray.h"
#include "platform/shell.h"
#include "support/app_state.h"

namespace {

using namespace murmo;
using recorder::RecorderState;
using recorder::StateOutput;

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::printf("ui-host: %s\n", line.c_str());
  std::fflush(stdout);
}

// Subscribes twice to the levels and reports each channel's messages once
// `count` arrived on both.
constexpr const char* kProbePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>levels probe</title></head><body>probe<script>
const got = { 1: [], 2: [] };
const invoke = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.murmo.postMessage({ cmd, args }));
let reported = false;
window.__murmo_dispatch = (m) => {
  if (m.kind !== 'channel' || !got[m.id]) return;
  got[m.id].push(m.message);
  if (!reported && got[1].length >= 5 && got[2].length >= 5) {
    reported = true;
    invoke('probe_report', { results: got });
  }
};
(async () => {
  await invoke('subscribe_levels', { channel: '__CHANNEL__:1' });
  await invoke('subscribe_levels', { channel: '__CHANNEL__:2' });
  await invoke('probe_report', { results: 'subscribed' });
})().catch((e) => invoke('probe_report', { results: String(e) }));
</script></body></html>
)";

struct Host {
  base::Sender<StateOutput> outputs;
  base::Receiver<StateOutput> pump_input;
  std::shared_ptr<commands::AppState> state;
  audio::LevelSender levels;
};
Host host;

std::shared_ptr<commands::AppState> make_state() {
  auto [tx, rx] = base::channel<recorder::RecorderEvent>();
  std::thread([rx = std::move(rx)]() mutable {
    while (rx.recv()) {
    }
  }).detach();
  return testing::make_app_state({.recorder_tx = tx, .device_name = "ui host", .levels = host.levels});
}

// The bodies this host answers itself while the program's table does not have them.
bool local_command(platform::CommandCall& call) {
  const std::string& name = call.name();
  if (name == "probe_report") {
    say("probe " + call.args().value("results", nlohmann::json()).dump());
    call.resolve_null();
  } else if (name == "get_latest_transcript") {
    auto text = host.state->latest_transcript.get();
    call.resolve_json(text ? nlohmann::json(*text) : nlohmann::json());
  } else if (name == "get_latest_toast") {
    commands::get_latest_toast_command(call);
  } else if (name == "unsubscribe_levels") {
    commands::unsubscribe_levels_command(call);
  } else if (name == "show_toast" || name == "subscribe_levels" || name == "show_waveform_popover" ||
             name == "hide_waveform_popover") {
    (void)base::spawn([call]() {
      const std::string& n = call.name();
      if (n == "show_toast")
        commands::show_toast_command(call);
      else if (n == "subscribe_levels")
        commands::subscribe_levels_command(call);
      else if (n == "show_waveform_popover")
        commands::show_waveform_popover_command(call);
      else
        commands::hide_waveform_popover_command(call);
    });
  } else {
    // The pages ask for much more at start (account, settings, ...): not for this host.
    call.reject("not served by the ui host");
  }
  return true;
}

bool handle(platform::CommandCall& call) {
  if (call.name() != "probe_report" && commands::dispatch_command(call)) return true;
  return local_command(call);
}

struct PrintingReply : platform::ReplySink {
  std::string command;
  explicit PrintingReply(std::string c) : command(std::move(c)) {}
  void resolve(std::string json_text) override { say("reply " + command + " " + json_text); }
  void reject(std::string message) override { say("reply " + command + " error " + message); }
};

std::optional<RecorderState> parse_state(const std::string& name) {
  for (auto s : {RecorderState::Idle, RecorderState::Armed, RecorderState::Recording, RecorderState::Encoding,
                 RecorderState::Uploading, RecorderState::Injecting, RecorderState::Paused}) {
    if (recorder::recorder_state_name(s) == name) return s;
  }
  return std::nullopt;
}

void read_input(platform::Shell& shell) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "state") {
      if (auto s = parse_state(rest)) host.outputs.send(StateOutput::Transition{*s});
    } else if (verb == "done") {
      host.outputs.send(StateOutput::TranscriptionDone{rest, rest.size(), 7, "free", 100, 0, "session",
                                                       recorder::InjectorKind::Direct});
    } else if (verb == "toast") {
      auto cut = rest.find(' ');
      nlohmann::json args{{"level", rest.substr(0, cut)},
                          {"title", cut == std::string::npos ? "" : rest.substr(cut + 1)},
                          {"body", "from the ui host"}};
      platform::CommandCall call(&shell, "show_toast", std::move(args), "main",
                                 std::make_shared<PrintingReply>("show_toast"), nullptr);
      (void)base::spawn([call] { commands::show_toast_command(call); });
    } else if (verb == "level") {
      host.levels.send(rest == "nan" ? std::nanf("") : std::stof(rest));
    } else if (verb == "probe") {
      platform::WindowConfig probe;
      probe.label = "probe";
      probe.url = "levels-probe.html";
      probe.title = "levels probe";
      probe.inner_size = {200, 100};
      probe.position = platform::LogicalPosition{0, 0};
      probe.visible = false;
      auto made = shell.create_window(probe);
      if (!made) say("probe failed " + made.error().chain());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::log::init_from_env();
  auto [levels_tx, levels_rx] = base::broadcast<float>(128);
  host.levels = levels_tx;
  auto [out_tx, out_rx] = base::channel<StateOutput>();
  host.outputs = out_tx;
  host.pump_input = std::move(out_rx);

  app::AppContext context = app::build_app_context(app::PageAssets::embedded());
  platform::ShellConfig config = app::shell_config(context);
  // Without the main window: its page shows and focuses it once loaded, which
  // the focus tests must not mistake for one of the run-time windows.
  std::erase_if(config.windows, [](const platform::WindowConfig& w) { return w.label == "main"; });
  auto pages = config.asset;
  config.asset = [pages](std::string_view key) -> std::optional<std::string> {
    if (key == "/levels-probe.html") return std::string(kProbePage);
    return pages(key);
  };

  platform::ShellHooks hooks;
  hooks.commands = handle;
  hooks.setup = [](platform::Shell& shell) -> Result<void> {
    host.state = make_state();
    shell.manage(host.state);
    for (const char* event :
         {"state-output", "state-changed", "review-text", "transcription-done", "error", "toast-shown"}) {
      shell.listen(event,
                   [event = std::string(event)](const std::string& payload) { say("emit " + event + " " + payload); });
    }
    shell.set_tray_host(platform::make_sni_tray_host());
    auto tray = commands::build_tray(shell, [](platform::Shell&) { return std::optional<commands::RecorderSender>(); });
    if (!tray) return tray;
    (void)base::spawn(
        [&shell, rx = std::move(host.pump_input)]() mutable { commands::run_ui_output_pump(shell, std::move(rx)); });
    std::thread([&shell] { read_input(shell); }).detach();
    say("ready");
    return {};
  };
  auto code = platform::run_shell(std::move(config), std::move(hooks), std::vector<std::string>(argv, argv + argc));
  if (!code) {
    std::fprintf(stderr, "ui_host: %s\n", code.error().chain().c_str());
    return 101;
  }
  std::fflush(stdout);
  std::_Exit(*code);
}
