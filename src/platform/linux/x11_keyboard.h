// The keyboard text synthesiser over the X Test extension. Characters that are
// not on the current keymap are typed by mapping them onto spare keycodes for
// the moment of the key press. One instance per thread.
#pragma once

#include <memory>

#include "platform/keyboard.h"

namespace murmo::platform {

// Connects to the display named by DISPLAY.
Result<std::unique_ptr<Keyboard>> open_x11_keyboard();

}  // namespace murmo::platform
