// Keyboard text synthesiser: types a whole Unicode text into whatever window
// has the keyboard focus. One instance belongs to one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace murmo::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Types `text` (UTF-8) in order; returns once the input is handed to the
  // system. Line breaks and tabs arrive as the Return and Tab keys. A text that
  // is not valid UTF-8 is refused before anything is typed.
  virtual Result<void> type_text(std::string_view text) = 0;
};

// Creates a synthesiser with its default settings (for the desktop: a
// connection of its own to the display).
using KeyboardFactory = std::function<Result<std::unique_ptr<Keyboard>>()>;

}  // namespace murmo::platform
