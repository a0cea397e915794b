// The setup step: turns what start-up hands over into the program's long-lived
// objects (state, recorder, pump, chord, tray). The shell calls setup_app once,
// on its main thread, after the configured windows exist.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/records.h"
#include "auth/token_store.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/audio_host.h"
#include "platform/hotkeys.h"
#include "platform/keyboard.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "recorder/events_states_outputs.h"
#include "settings/settings.h"

namespace murmo::app {

inline constexpr std::size_t kLevelCapacity = 128;

// The raw value of an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// What start-up moves into the setup step.
struct SetupCaptures {
  std::optional<api::Account> account;
  api::SharedApiClient api;
  std::shared_ptr<auth::TokenStore> token_store;
  settings::Settings settings;
  std::filesystem::path settings_path;
  base::Sender<recorder::RecorderEvent> recorder_tx;
  base::Receiver<recorder::RecorderEvent> recorder_rx;
  base::Sender<recorder::StateOutput> output_tx;
  base::Receiver<recorder::StateOutput> output_rx;
};

// The machine-facing pieces the setup step wires in; the desktop ones come
// from main, tests pass fakes.
struct SetupServices {
  // Installed on the shell as its notification area before the tray is built.
  std::function<std::shared_ptr<platform::TrayHost>()> make_tray_host;
  std::function<Result<std::shared_ptr<platform::GlobalHotkeys>>()> open_hotkeys;
  platform::KeyboardFactory keyboard;
  std::shared_ptr<platform::AudioHost> audio_host;
  EnvLookup env = process_env();
  // The system's own host name; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
};

// This machine's host name as the system reports it.
std::optional<std::string> system_host_name();

// "<user> on <host>": USERNAME, else USER, else "user"; COMPUTERNAME, else
// HOSTNAME, else HOST, else the system's host name, else "desktop". A variable
// that is set counts even when empty; one that is not valid UTF-8 does not.
std::string device_label(const EnvLookup& env, const std::function<std::optional<std::string>()>& host_name);

// The setup step. Only a tray that cannot be built fails it.
Result<void> setup_app(platform::Shell& shell, SetupCaptures captures, const SetupServices& services);

}  // namespace murmo::app
