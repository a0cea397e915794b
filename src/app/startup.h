// Program start-up: logging, settings, the stored token and the account it
// restores, the client, the recorder's channels, the shell with its hooks and
// the compiled-in context. Main thread, once per process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "app/setup.h"
#include "auth/token_store.h"
#include "base/log.h"
#include "base/runtime.h"
#include "commands/account.h"
#include "platform/credentials.h"
#include "platform/shell.h"
#include "recorder/events_states_outputs.h"
#include "settings/settings.h"

namespace murmo::app {

inline constexpr const char* kLogFilterEnv = "MURMO_LOG";

struct LogSetup {
  bool colors = true;
  base::log::Filter filter;
};

// Colours unless NO_COLOR holds a non-empty UTF-8 value; the filter from
// MURMO_LOG when it is UTF-8 and every directive parses, the default otherwise.
LogSetup log_setup_from_env(const EnvLookup& env);
void install_logging(const EnvLookup& env);

// Acts on the start-up hydration: logs it, and for a rejected token deletes it
// from the store (result ignored) and clears it in the client. The account
// when one was restored.
std::optional<api::Account> act_on_hydration(commands::HydrateOutcome outcome, api::ApiClient& client,
                                             auth::TokenStore& store);

using ClaimInstance =
    std::function<Result<platform::InstanceCheck>(const std::string& identifier, const std::vector<std::string>& argv)>;
using RunShell = std::function<Result<int>(platform::ShellConfig, platform::ShellHooks, std::vector<std::string>,
                                           std::unique_ptr<platform::PrimaryInstance>)>;

// Everything start-up takes from the machine.
struct RunPlatform {
  ClaimInstance claim_instance;
  std::shared_ptr<platform::CredentialVault> vault;
  SetupServices setup;
  RunShell run_shell;
  std::function<commands::HydrateOutcome(api::ApiClient)> hydrate = commands::hydrate_account_at_startup;
};

// What start-up keeps until the process ends: the first sender of each
// channel (so neither ever closes), its handles of the client and the token
// store, and its copies of the settings and the account.
struct RunHeld {
  std::optional<api::SharedApiClient> api;
  std::shared_ptr<auth::TokenStore> token_store;
  std::optional<settings::LoadedSettings> settings;
  std::optional<api::Account> account;
  base::Sender<recorder::RecorderEvent> recorder_tx;
  base::Sender<recorder::StateOutput> output_tx;
};

// The whole start-up with logging already installed; gives the exit code.
// A later launch hands over to the running instance first and gives 0 before
// it reads the settings, the credential store or the network. Fatal failures
// are written to standard error and give 101.
int start_program(const RunPlatform& platform, std::vector<std::string> argv, RunHeld& held);

// Installs logging, starts the program and ends the process with its exit
// code; never returns.
[[noreturn]] void run(const RunPlatform& platform, std::vector<std::string> argv);

}  // namespace murmo::app
