/*
 * Keeps the program alive in the notification area. A close request on the main window hides the
 * window instead of closing it. An exit request destroys every web-view window, and a second
 * launch unminimizes, shows and focuses the main window. Each handler returns at once on other
 * event kinds or when no main window exists.
 */
#include "app/lifecycle.h"

namespace murmo::app {

void on_main_window_event(const platform::Window& main, platform::WindowEvent& event) {
  // Any kind other than a close request passes through untouched, so moves, focus changes and the
  // like keep their default handling.
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  // The program lives on in the notification area.
  event.prevent_close();
  (void)main.hide();
}

void attach_main_window_handler(platform::Shell& shell) {
  auto main = shell.get_window(kMainWindowLabel);
  if (!main) return;
  (void)main->on_window_event([handle = *main](platform::WindowEvent& event) { on_main_window_event(handle, event); });
}

void on_run_event(platform::Shell& shell, const platform::RunEvent& event) {
  if (event.kind != platform::RunEvent::Kind::ExitRequested) return;
  for (const auto& window : shell.webview_windows()) (void)window.destroy();
}

void on_second_instance(platform::Shell& shell, const std::vector<std::string>&, const std::string&) {
  auto main = shell.get_window(kMainWindowLabel);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace murmo::app
