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
#include "platform/shell.h"

namespace {

using namespace murmo;

std::vector<platform::WindowConfig> auxiliary_windows() {
  platform::WindowConfig waveform;
  waveform.label = "waveform";
  waveform.inner_size = {520, 64};
  waveform.resizable = false;
  waveform.decorations = false;
  waveform.always_on_top = true;
  waveform.skip_taskbar = true;
  waveform.visible = false;

  platform::WindowConfig review;
  review.label = "review";
  review.title = "Murmo — review transcript";
  review.inner_size = {560, 360};
  review.min_inner_size = platform::LogicalSize{420, 240};
  review.visible = false;
  review.focus = false;

  platform::WindowConfig toast;
  toast.label = "toast";
  toast.inner_size = {380, 96};
  toast.resizable = false;
  toast.decorations = false;
  toast.always_on_top = true;
  toast.skip_taskbar = true;
  toast.visible = false;
  toast.focus = false;
  toast.focusable = false;
  return {waveform, review, toast};
}

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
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
