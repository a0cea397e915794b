/*
 * Wires the setup step: prepares the recording folder and builds the shared application state,
 * then registers that state with the shell. It starts the recorder's state machine, plus a task
 * that pumps its outputs to the pages, and binds the record chord. Last it installs the tray and
 * attaches the main window's close handler. The level broadcast, the API client and the token
 * store are shared between the state and the recorder context built here.
 */
#include "app/setup.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "app/lifecycle.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "base/utf8.h"
#include "commands/app_state.h"
#include "commands/deep_link.h"
#include "commands/output_pump.h"
#include "commands/tray.h"
#include "hotkey/binder.h"
#include "paste/injector.h"
#include "recorder/hotkey_edges.h"
#include "recorder/start.h"
#include "recorder/tmp_dir.h"

namespace murmo::app {
namespace {

// Stands in when the hot key service cannot be reached: every bind fails with
// the reason, so the chord is reported like any other unbindable one.
class UnavailableHotkeys final : public platform::GlobalHotkeys {
 public:
  explicit UnavailableHotkeys(Error reason) : reason_(std::move(reason)) {}
  // Returns the reason's full chain, so bind_record_chord logs it like any refused chord.
  // Unregistering always succeeds.
  Result<void> register_chord(const platform::Chord&, Handler) override { return fail(reason_.chain()); }
  Result<void> unregister_chord(const platform::Chord&) override { return {}; }

 private:
  Error reason_;
};

// The first of `names` that is set with a UTF-8 value, even an empty one.
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env(name);
    if (value && base::utf8::is_valid(*value)) return value;
  }
  return std::nullopt;
}

std::shared_ptr<platform::GlobalHotkeys> hotkey_service(const SetupServices& services) {
  if (!services.open_hotkeys) return std::make_shared<UnavailableHotkeys>(Error("no global hot key service"));
  auto opened = services.open_hotkeys();
  if (!opened) return std::make_shared<UnavailableHotkeys>(opened.error());
  return std::move(*opened);
}

void bind_record_chord(commands::AppState& state, const std::shared_ptr<platform::GlobalHotkeys>& service,
                       const std::string& chord) {
  // The binder gets the sending end; the receiving end goes to the forwarding task spawned below.
  auto [edge_tx, edge_rx] = base::channel<platform::KeyEdge>();
  base::log::info(base::log::target::kCommands, "registering global hotkey", {base::log::str("chord", chord)});
  hotkey::HotkeyBinder binder(service, std::move(edge_tx));
  if (auto bound = hotkey::bind_hotkey(binder, chord); bound) {
    base::log::info(base::log::target::kCommands, "global hotkey registered");
  } else {
    base::log::error(base::log::target::kCommands, "failed to register global hotkey",
                     {base::log::display("err", bound.error().chain())});
  }
  // Kept even without a bound chord, and its edges forwarded, so that a chord
  // saved later from the settings screen is bound and works at once.
  *state.hotkey.write() = binder;
  base::spawn([edges = std::move(edge_rx), events = state.recorder_tx]() mutable {
    recorder::forward_hotkey_edges(std::move(edges), std::move(events));
  });
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Only an unset variable gives none; a set but empty one comes back as an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> system_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is passed, so the zero-filled last byte keeps the name
  // terminated even if it is cut short. An empty name counts as none.
  if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

std::string device_label(const EnvLookup& env, const std::function<std::optional<std::string>()>& host_name) {
  std::string user = first_set(env, {"USERNAME", "USER"}).value_or("user");
  auto host = first_set(env, {"COMPUTERNAME", "HOSTNAME", "HOST"});
  // Most shells do not export HOSTNAME; the system still knows its name.
  if (!host && host_name) {
    host = host_name();
    // The system's answer gets the same UTF-8 test as the variables and, unlike a set variable, is
    // also rejected when empty.
    if (host && (host->empty() || !base::utf8::is_valid(*host))) host.reset();
  }
  // Example: USER="dev", no host variables and host_name returning "box" give "dev on box". With
  // no system name either, the result is "dev on desktop".
  return user + " on " + host.value_or("desktop");
}

Result<void> setup_app(platform::Shell& shell, SetupCaptures captures, const SetupServices& services) {
  const std::filesystem::path tmp_dir = recorder::prepare_tmp_dir(shell.app_data_dir());
  std::string device_name = device_label(services.env, services.host_name);

  // Until a page subscribes, levels have no receiver and are dropped.
  platform::LevelSender levels = base::broadcast<float>(kLevelCapacity).first;

  // Settings and account sit behind read-write locks. The hot key slot starts empty and is filled
  // by bind_record_chord.
  auto state = std::shared_ptr<commands::AppState>(new commands::AppState{
      .api = captures.api,
      .token_store = captures.token_store,
      .settings = base::RwLock(captures.settings),
      .settings_path = captures.settings_path,
      .account = base::RwLock(captures.account),
      .recorder_tx = captures.recorder_tx,
      .hotkey = {},
      .tmp_dir = tmp_dir,
      .device_name = std::move(device_name),
      .levels = levels,
      .latest_transcript = {},
      .latest_toast = {},
  });
  shell.manage(state);
  // Added only when absent, so a PendingOAuthCode already registered with the shell is kept.
  if (!shell.try_state<commands::PendingOAuthCode>()) shell.manage(std::make_shared<commands::PendingOAuthCode>());
  // The device list asks the same sound server the recorder records from.
  if (services.audio_host) shell.manage(services.audio_host);

  commands::register_auth_deep_link(shell);

  auto injector = paste::create_direct_injector(services.keyboard);

  auto context = std::make_shared<const recorder::RecorderContext>(recorder::RecorderContext{
      .tmp_dir = tmp_dir,
      .model = captures.settings.model,
      .input_device = captures.settings.input_device,
      .api = captures.api,
      .token_store = captures.token_store,
      .injector = injector,
      .levels = levels,
      .audio_host = services.audio_host,
  });
  // The machine takes the one receiving end of the event channel. The state keeps a sender, so
  // other parts can feed the same machine.
  recorder::start_state_machine(context, captures.output_tx, std::move(captures.recorder_rx), captures.recorder_tx);

  // The pump task holds a reference to the shell, not a copy.
  base::spawn([&shell, outputs = std::move(captures.output_rx)]() mutable {
    commands::run_ui_output_pump(shell, std::move(outputs));
  });

  bind_record_chord(*state, hotkey_service(services), captures.settings.record_hotkey);

  if (services.make_tray_host) shell.set_tray_host(services.make_tray_host());
  // Looks the state up through the shell on each call and yields none when no AppState is
  // registered.
  auto recorder_lookup = [](platform::Shell& shell) -> std::optional<commands::RecorderSender> {
    auto found = shell.try_state<commands::AppState>();
    if (!found) return std::nullopt;
    return found->recorder_tx;
  };
  // This is the only way the setup step fails; everything after it is skipped.
  if (auto tray = commands::build_tray(shell, recorder_lookup); !tray) return tray;
  commands::show_main_window_without_tray(shell);

  attach_main_window_handler(shell);
  return {};
}

}  // namespace murmo::app
