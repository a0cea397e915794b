// The program's command table behind the real shell: a test page calls the page
// commands as the pages do and reports the replies with "report", printed as
// "RESULT host <json>". Settings come from the XDG folders of the environment,
// the service is the URL given. Runs until SIGTERM (exit code 0).
//   command_host --service URL
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/log.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "hotkey/binder.h"
#include "platform/linux/pulse_host.h"
#include "platform/linux/secret_vault.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "support/app_state.h"
#include "support/host_shell.h"
#include "support/temp_dir.h"

namespace {

using murmo::platform::CommandCall;
using murmo::platform::Shell;

// A minimal page whose only job is to load /app.js as a module script.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>command host</title>
<script type="module" src="/app.js"></script></head><body>command host</body></html>
)";

// Appended to the host's bridge script, the calls run in a fixed order because later ones depend
// on earlier state: login comes before the second get_account and the updates snapshot, and logout
// comes near the end. Expected refusals go through failure, so one rejection does not end the run.
// A thrown error is reported in place of the results.
const std::string kApp = std::string(murmo::testing::kHostPageBridge) + R"JS(

async function main() {
  const r = {};
  const updates = [];
  listeners['account-updated'] = [(p) => updates.push(p)];
  await invoke('shell:event|listen', { event: 'account-updated' });

  r.settings = await invoke('get_settings');
  r.updated = await invoke('update_settings', { patch: { model: 'desk-model', input_device: null, theme: 'x' } });
  r.bad_patch = await failure('update_settings', { patch: { autostart: 'yes' } });
  r.valid = await invoke('validate_hotkey', { chord: 'Ctrl+Alt+K' });
  r.invalid = await failure('validate_hotkey', { chord: 'Ctrl+Nope' });
  r.devices = await invoke('list_input_devices');
  r.account_before = await invoke('get_account');
  r.login = await invoke('login', { email: 'desk@murmo.example', password: 'pw' });
  r.updates_after_login = updates.slice();
  r.account_after = await invoke('get_account');
  r.peek = await invoke('peek_pending_oauth_code');
  r.not_found = await failure('Login');
  r.missing_arg = await failure('login', { email: 'desk@murmo.example' });
  r.logout = await invoke('logout');
  r.account_end = await invoke('get_account');
  await invoke('report', { results: r });
}
main().catch((e) => invoke('report', { results: { error: String(e && e.stack || e) } }));
)JS";

// Shell commands the page may call besides the program's own; the script uses listen to subscribe
// to account-updated.
const std::set<std::string> kGranted = {"shell:event|listen", "shell:event|unlisten"};

// Set from --service before the shell starts; setup gives it both to the API client and to the
// loaded api_base_url.
std::string service_url;
// Kept for the life of the process, as start-up keeps the recorder's channels.
std::optional<murmo::base::Receiver<murmo::recorder::RecorderEvent>> recorder_rx;
std::optional<murmo::base::Receiver<murmo::platform::KeyEdge>> edge_rx;

// report prints the results under the calling window's label and flushes at once, so a test
// reading the pipe sees the line while the host keeps running; every other name goes to the
// program's command table.
bool handle(CommandCall& call) {
  if (call.name() == "report") {
    std::printf("RESULT %s %s\n", call.window_label().c_str(), call.args()["results"].dump().c_str());
    std::fflush(stdout);
    call.resolve_null();
    return true;
  }
  return murmo::commands::dispatch_command(call);
}

murmo::Result<void> setup(Shell& shell) {
  using namespace murmo;
  // Settings come from the environment's XDG folders, but the URL from the command line replaces
  // api_base_url, so the commands reach the test's service.
  auto loaded = settings::load_settings();
  loaded.settings.api_base_url = service_url;
  auto hotkeys = platform::open_x11_hotkeys();
  if (!hotkeys) return std::unexpected(hotkeys.error());
  auto [tx, rx] = base::channel<recorder::RecorderEvent>();
  auto [edge_tx, edges] = base::channel<platform::KeyEdge>();
  auto [levels, levels_rx] = base::broadcast<float>(128);
  recorder_rx.emplace(std::move(rx));
  edge_rx.emplace(std::move(edges));
  hotkey::HotkeyBinder binder(*hotkeys, edge_tx);
  (void)hotkey::bind_hotkey(binder, loaded.settings.record_hotkey);
  // The tmp_dir below is XDG_DATA_HOME/tmp, or tmp under the test temp root when that variable is
  // unset.
  auto state = testing::make_app_state({
      .api_url = service_url,
      .vault = std::make_shared<platform::SecretServiceVault>(),
      .settings = loaded.settings,
      .settings_path = loaded.path,
      .recorder_tx = tx,
      .binder = binder,
      .tmp_dir =
          (std::getenv("XDG_DATA_HOME") ? std::filesystem::path(std::getenv("XDG_DATA_HOME")) : testing::temp_root()) /
          "tmp",
      .device_name = "tester on command host",
      .levels = levels,
  });
  // The state, the pending OAuth code and the audio host are registered with the shell for the
  // dispatched commands to use.
  shell.manage(state);
  shell.manage(std::make_shared<commands::PendingOAuthCode>());
  shell.manage(platform::make_pulse_audio_host());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  murmo::base::log::init_from_env();
  // Unknown arguments are skipped, and a final --service with no value after it is ignored; argv
  // also goes whole to run_host_shell.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--service") == 0 && i + 1 < argc) service_url = argv[++i];

  auto config = murmo::testing::host_shell_config("app.murmo.commandhost", "command host", kIndex, kApp, kGranted);
  murmo::platform::WindowConfig window;
  window.label = "host";
  window.title = "murmo command host";
  window.inner_size = {300, 200};
  window.visible = true;
  config.windows.push_back(window);

  murmo::platform::ShellHooks hooks;
  hooks.commands = handle;
  hooks.setup = setup;
  return murmo::testing::run_host_shell("command_host", std::move(config), std::move(hooks), argc, argv);
}
