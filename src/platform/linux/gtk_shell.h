// The window shell over GTK 3 and WebKitGTK 4.1: run_shell (shell.h) builds it.
// Pages are served from the asset lookup on a scheme of their own; every view
// after the first is a related view, so all pages share one web process.
#pragma once

#include <string_view>

namespace murmo::platform::gtk {

// Pages live at murmo-app://localhost/<path>; that origin counts as local.
inline constexpr std::string_view kPageScheme = "murmo-app";
inline constexpr std::string_view kPageOrigin = "murmo-app://localhost";

// Environment overrides, for measurements: "never", "always" or "on-demand".
inline constexpr const char* kAccelerationEnv = "MURMO_WEBKIT_ACCELERATION";
// Any non-empty value copies page console messages to standard output.
inline constexpr const char* kConsoleEnv = "MURMO_WEBKIT_CONSOLE";

}  // namespace murmo::platform::gtk
