// Runs the program's tray on the session bus over a recording shell, for the
// tray's D-Bus test. Prints one "tray-host: ..." line per thing the handlers
// did; "state <name>" on standard input shows that recorder state in the tray
// from another thread. "quit" from the menu ends the process with the code the
// handler asked for.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/runtime.h"
#include "commands/tray.h"
#include "commands/tray_handlers.h"
#include "platform/linux/sni_tray.h"
#include "recorder/events_states_outputs.h"
#include "support/fake_shell.h"

namespace {

using murmo::recorder::RecorderEvent;
using murmo::recorder::RecorderState;

void say(const std::string& line) {
  std::printf("tray-host: %s\n", line.c_str());
  std::fflush(stdout);
}

class ExitingShell : public murmo::testing::FakeShell {
 public:
  explicit ExitingShell(GMainLoop* loop) : loop_(loop) {}
  void exit(int code) override {
    FakeShell::exit(code);
    say("exit " + std::to_string(code));
    g_main_loop_quit(loop_);
  }
  murmo::Result<void> window_action(std::string_view label, WindowAction action) override {
    say("window " + std::string(label) + " " + murmo::testing::window_action_name(action));
    return FakeShell::window_action(label, action);
  }
  murmo::Result<void> emit(std::string_view event, std::string payload) override {
    say("emit " + std::string(event) + " " + payload);
    return FakeShell::emit(event, std::move(payload));
  }
  murmo::Result<void> open_url(std::string url) override {
    say("open " + url);
    return {};
  }
  int code() const {
    const auto codes = exit_requests();
    return codes.empty() ? -1 : codes.back();
  }

 private:
  GMainLoop* loop_;
};

std::optional<RecorderState> parse_state(const std::string& name) {
  for (auto s : {RecorderState::Idle, RecorderState::Armed, RecorderState::Recording, RecorderState::Encoding,
                 RecorderState::Uploading, RecorderState::Injecting, RecorderState::Paused}) {
    if (murmo::recorder::recorder_state_name(s) == name) return s;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  murmo::base::log::init_from_env();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ExitingShell shell(loop);
  murmo::platform::WindowConfig main_window;
  main_window.label = "main";
  main_window.visible = false;
  shell.add_window(main_window);
  shell.set_tray_host(murmo::platform::make_sni_tray_host());

  auto [tx, rx] = murmo::base::channel<RecorderEvent>();
  std::thread recorder([rx = std::move(rx)]() mutable {
    while (auto event = rx.recv()) say("recorder " + murmo::recorder::log_form(*event));
  });
  recorder.detach();

  auto built = murmo::commands::build_tray(
      shell, [tx = tx](murmo::platform::Shell&) { return std::optional<murmo::commands::RecorderSender>(tx); });
  if (!built) {
    std::fprintf(stderr, "tray-host: %s\n", built.error().chain().c_str());
    return 101;
  }
  say("ready");

  std::thread input([&shell] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.starts_with("state ")) {
        if (auto state = parse_state(line.substr(6))) {
          murmo::commands::show_state_in_tray(shell, *state);
          say(line + " done");
        }
      }
    }
  });
  input.detach();

  g_main_loop_run(loop);
  // Exit at once, as the shell does after the loop: nothing waits for running work.
  std::_Exit(shell.code());
}
