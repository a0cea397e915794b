#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "app/config.h"
#include "app/lifecycle.h"
#include "base/log_targets.h"
#include "base/utf8.h"
#include "commands/command_table.h"

namespace murmo::app {

LogSetup log_setup_from_env(const EnvLookup& env) {
  LogSetup out;
  auto no_color = env("NO_COLOR");
  out.colors = !(no_color && !no_color->empty() && base::utf8::is_valid(*no_color));
  std::optional<base::log::Filter> filter;
  if (auto text = env(kLogFilterEnv); text && base::utf8::is_valid(*text)) filter = base::log::Filter::parse(*text);
  // A rejected filter is dropped without a word: the default applies.
  out.filter = filter ? std::move(*filter) : *base::log::Filter::parse(base::log::kDefaultFilter);
  return out;
}

void install_logging(const EnvLookup& env) {
  LogSetup setup = log_setup_from_env(env);
  base::log::set_colors(setup.colors);
  base::log::set_filter(std::move(setup.filter));
}

std::optional<api::Account> act_on_hydration(commands::HydrateOutcome outcome, api::ApiClient& client,
                                             auth::TokenStore& store) {
  if (auto* hydrated = std::get_if<commands::Hydrated>(&outcome)) {
    base::log::info(base::log::target::kCommands, "hydrated account from stored token",
                    {base::log::str("email", hydrated->account.user.email)});
    return std::move(hydrated->account);
  }
  if (std::holds_alternative<commands::TokenRejected>(outcome)) {
    base::log::warn(base::log::target::kCommands, "stored token rejected by /me, clearing");
    (void)store.delete_token();
    client.token.reset();
    return std::nullopt;
  }
  const auto& failed = std::get<commands::HydrateFailed>(outcome);
  base::log::warn(base::log::target::kCommands, "hydrate /me failed \xE2\x80\x94 token preserved, showing onboarding",
                  {base::log::str("reason", failed.reason)});
  return std::nullopt;
}

int start_program(const RunPlatform& platform, std::vector<std::string> argv, RunHeld& held) {
  // Refused before anything is read or sent: a sign-in would fail only after
  // the service issued a token.
  auto token_service = auth::token_service_named(std::getenv(auth::kTokenServiceEnv));
  if (!token_service) {
    std::fprintf(stderr, "%s\n", token_service.error().chain().c_str());
    return 101;
  }
  // Every click on a link starts a launch: one that only hands over must not
  // ask the service about, or delete, the token the running program uses.
  auto instance = platform.claim_instance(std::string(kIdentifier), argv);
  if (!instance) {
    std::fprintf(stderr, "error while building the application: single instance: %s\n",
                 instance.error().chain().c_str());
    return 101;
  }
  if (instance->handed_over) return 0;

  held.settings = settings::load_settings();
  const settings::Settings& loaded = held.settings->settings;
  settings::remove_save_leftovers(held.settings->path);

  held.token_store = std::make_shared<auth::CredentialTokenStore>(platform.vault, std::move(*token_service));
  // A store that cannot be read counts as no token, quietly.
  std::optional<std::string> token;
  if (auto stored = held.token_store->load(); stored) token = std::move(*stored);

  api::ApiClient client(loaded.api_base_url);
  if (token) {
    client.token = token;
    // The request works on its own copy; bounded by the hydration itself.
    held.account = act_on_hydration(platform.hydrate(client), client, *held.token_store);
  }

  held.api.emplace(std::move(client));
  auto [recorder_tx, recorder_rx] = base::channel<recorder::RecorderEvent>();
  auto [output_tx, output_rx] = base::channel<recorder::StateOutput>();
  held.recorder_tx = std::move(recorder_tx);
  held.output_tx = std::move(output_tx);

  // The shell may copy its hooks; the captures are consumed by the one call.
  auto captures = std::make_shared<std::optional<SetupCaptures>>(SetupCaptures{
      .account = held.account,
      .api = *held.api,
      .token_store = held.token_store,
      .settings = loaded,
      .settings_path = held.settings->path,
      .recorder_tx = held.recorder_tx,
      .recorder_rx = std::move(recorder_rx),
      .output_tx = held.output_tx,
      .output_rx = std::move(output_rx),
  });

  platform::ShellHooks hooks;
  hooks.commands = commands::dispatch_command;
  hooks.setup = [captures, services = platform.setup](platform::Shell& shell) -> Result<void> {
    if (!*captures) return fail("the setup step ran twice");
    SetupCaptures taken = std::move(**captures);
    captures->reset();
    auto done = setup_app(shell, std::move(taken), services);
    // The shell shows one message; it carries the whole chain.
    if (!done) return fail(done.error().chain());
    return {};
  };
  hooks.on_run_event = on_run_event;
  hooks.on_second_instance = on_second_instance;

  auto context = run_on_context_thread([] { return generate_app_context(PageAssets::embedded()); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().chain().c_str());
    return 101;
  }

  auto code =
      platform.run_shell(shell_config(*context), std::move(hooks), std::move(argv), std::move(instance->primary));
  if (!code) {
    std::fprintf(stderr, "error while building the application: %s\n", code.error().chain().c_str());
    return 101;
  }
  return *code;
}

void run(const RunPlatform& platform, std::vector<std::string> argv) {
  install_logging(process_env());
  // Lives until the process ends: the process is ended below without unwinding.
  RunHeld held;
  int code = start_program(platform, std::move(argv), held);
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks still run on the pool; nothing waits for them.
  std::_Exit(code);
}

}  // namespace murmo::app
