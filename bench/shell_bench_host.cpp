// The program's shell and pages for the shell benchmark: the main window shown,
// and with --all the review, toast and waveform windows created as the program
// creates them, hidden and told the recorder is idle, as after a first
// recording. Runs until SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/config.h"
#include "app/lifecycle.h"
#include "base/log.h"
#include "commands/windows.h"
#include "platform/shell.h"

namespace {

using namespace murmo;

// Created as the program creates them, on first use.
std::vector<platform::WindowConfig> auxiliary_windows() {
  return {commands::popover_window_config(), commands::review_window_config(), commands::toast_window_config()};
}

}  // namespace

int main(int argc, char** argv) {
  base::log::init_from_env();
  const bool all = argc > 1 && std::strcmp(argv[1], "--all") == 0;
  app::AppContext context = app::build_app_context(app::PageAssets::embedded());
  auto config = app::shell_config(context);
  config.identifier = "app.murmo.shellbench";
  for (auto& w : config.windows) w.visible = true;

  platform::ShellHooks hooks;
  hooks.commands = [](platform::CommandCall&) { return false; };
  hooks.on_run_event = app::on_run_event;
  hooks.setup = [all](platform::Shell& shell) -> Result<void> {
    if (!all) return {};
    for (const auto& w : auxiliary_windows())
      if (auto made = shell.create_window(w); !made) return std::unexpected(made.error());
    // The pages take a moment to subscribe; telling them again is harmless.
    std::thread([&shell] {
      for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)shell.emit("state-changed", "\"idle\"");
      }
    }).detach();
    return {};
  };
  auto code = platform::run_shell(std::move(config), std::move(hooks), std::vector<std::string>(argv, argv + argc));
  if (!code) {
    std::fprintf(stderr, "shell_bench_host: %s\n", code.error().chain().c_str());
    return 101;
  }
  return *code;
}
