// The compiled-in context as the window shell takes it: window settings, page
// lookup, permission check, opener scope, deep-link schemes, default icon.
#pragma once

#include "app/config.h"
#include "platform/shell.h"

namespace murmo::app {

platform::WindowConfig window_config(const WindowSettings& settings);
platform::ShellConfig shell_config(const AppContext& context);

}  // namespace murmo::app
