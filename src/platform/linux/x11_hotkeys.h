// Global hot keys over X11 key grabs on the root window. The service runs a
// thread of its own with its own X connection: registrations are carried out
// there while the caller waits, and handlers are called there. Any thread may
// call it; a handler may call it too (the request then runs at once). A
// registration waits for a text being typed to end: the typer keeps off the
// grabbed keys (x11_spare_keys.h).
#pragma once

#include <memory>

#include "platform/hotkeys.h"

namespace murmo::platform {

// Connects to the display named by DISPLAY and starts the service's thread.
Result<std::shared_ptr<GlobalHotkeys>> open_x11_hotkeys();

}  // namespace murmo::platform
