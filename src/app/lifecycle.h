// How the program's windows and process end: closing the main window hides it,
// an exit request tears every web-view window down, a second launch brings the
// main window forward. All three run on the shell's main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace murmo::app {

inline constexpr const char* kMainWindowLabel = "main";

// For every event of the main window; `main` is the handler's own handle of it.
void on_main_window_event(const platform::Window& main, platform::WindowEvent& event);

// Attaches on_main_window_event to the window "main" when it exists; does
// nothing otherwise. Failures are ignored.
void attach_main_window_handler(platform::Shell& shell);

void on_run_event(platform::Shell& shell, const platform::RunEvent& event);

// The arguments and working directory were already handed to the deep-link
// service by the shell; here they are not used.
void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace murmo::app
