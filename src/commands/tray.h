// Builds the tray icon and its menu once, during the setup step, on the main
// thread. The shell keeps the tray under the id "murmo-tray".
#pragma once

#include "base/result.h"
#include "commands/tray_handlers.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace murmo::commands {

// Dashboard, Settings, separator, Pause, Resume, separator, Quit.
platform::TrayMenu tray_menu();

// The first failure ends the construction and is returned; no partial tray stays.
// The tray starts with the idle image and tooltip.
Result<void> build_tray(platform::Shell& shell, commands::RecorderLookup recorder);

// Without a notification area the tray shows nothing, so the main window is
// shown at start: otherwise a signed-in start leaves the user nothing to click.
void show_main_window_without_tray(platform::Shell& shell);

}  // namespace murmo::commands
