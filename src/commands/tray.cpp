/*
 * Builds the tray once: a fixed menu and an icon spec that starts in the idle image and tooltip,
 * with handlers that forward to tray_handlers. The menu handler gets the shell and the recorder
 * lookup, and the click handler gets the shell. show_main_window_without_tray is the fallback when
 * the platform has nowhere to show the icon: it brings the main window up so the user can still
 * reach the program.
 */
#include "commands/tray.h"

#include <utility>

#include "base/log.h"
#include "base/log_targets.h"
#include "commands/tray_images.h"

namespace murmo::commands {

platform::TrayMenu tray_menu() {
  // Every item is built the same way, with only its id and label differing; the ids are the ones
  // handle_tray_menu_event matches.
  auto item = [](const char* id, const char* text) { return platform::TrayMenuItem{id, text, true, std::nullopt}; };
  return {{item("dashboard", "Dashboard"), item("settings", "Settings"), platform::TrayMenuSeparator{},
           item("pause", "Pause"), item("resume", "Resume"), platform::TrayMenuSeparator{}, item("quit", "Quit")}};
}

Result<void> build_tray(platform::Shell& shell, commands::RecorderLookup recorder) {
  auto host = shell.tray_host();
  // Without a tray host, construction stops before any spec is filled in.
  if (!host) return fail("build tray", Error("no notification area"));
  platform::TrayIconSpec spec;
  spec.id = std::string(commands::kTrayId);
  spec.image = tray_images::idle();
  spec.icon_is_template = true;
  // The recorder's first idle may reach the pump before the tray exists.
  spec.tooltip = std::string(commands::tray_tooltip(recorder::RecorderState::Idle));
  spec.menu = tray_menu();
  spec.show_menu_on_left_click = true;
  // Handlers hold no state; the shell outlives the tray.
  auto built = host->build(
      std::move(spec),
      [&shell, recorder = std::move(recorder)](const platform::MenuEvent& e) {
        // The lambda holds the shell by reference and owns its moved-in copy of the lookup, which
        // is passed by const reference on each menu event.
        commands::handle_tray_menu_event(shell, e, recorder);
      },
      [&shell](const platform::TrayIconEvent& e) { commands::handle_tray_click(shell, e); });
  if (!built) return fail("build tray", built.error());
  return {};
}

void show_main_window_without_tray(platform::Shell& shell) {
  auto host = shell.tray_host();
  // Returns only when a host exists and reports a notification area; a missing host also falls
  // through to showing the main window.
  if (host && host->has_notification_area()) return;
  base::log::warn(base::log::target::kCommands, "no notification area to show the tray, showing the main window");
  // Without a "main" window, only the warning is left.
  if (auto main = shell.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

}  // namespace murmo::commands
