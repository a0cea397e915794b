// The keyboard text synthesiser over the X Test extension. Characters that are
// not on the current keymap are typed on spare keycodes, which keep them until
// typing pauses (x11_spare_keys.h); held modifiers and locks are neutralised
// while typing and put back after. It never presses a key of a chord of
// this process's hot-key service. One instance per thread, the one that
// opens it (checked in dev builds); instances on several threads take turns.
#pragma once

#include <functional>
#include <memory>

#include "platform/keyboard.h"

namespace murmo::platform {

// Connects to the display named by DISPLAY.
Result<std::unique_ptr<Keyboard>> open_x11_keyboard();

// For tests and benchmarks: as above, but `after_press` runs on the typing
// thread whenever the press of a character's key has gone out to the server,
// before its release is sent (to hold keys down as long as it likes).
Result<std::unique_ptr<Keyboard>> open_x11_keyboard_holding_keys(std::function<void()> after_press);

}  // namespace murmo::platform
